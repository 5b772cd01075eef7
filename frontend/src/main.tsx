import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { windowLabel } from './ipc';
import { recordingStateStore } from './app/recordingState';
import { syncLanguageWithBackend } from './app/hooks';
import { languageReady } from './i18n';
import './styles.css';

// The window label fixes the view for the page's lifetime.
const isBadge = windowLabel() === 'badge';
document.documentElement.classList.toggle('badge-mode', isBadge);
document.body.classList.toggle('badge-mode', isBadge);
document.body.style.background = isBadge ? 'transparent' : '#f6f4ef';
document.documentElement.style.background = isBadge ? 'transparent' : '';

recordingStateStore.connect();

// The language is known at once; its dictionary (the badge's share of it in the badge) is one small
// chunk, and the page waits for it so that no text shows as its key or in another language first.
// Each window's view is a chunk of its own, fetched beside the dictionary: the badge, open all day,
// never loads the main window's code.
const view = isBadge
  ? import('./badge/BadgeApp').then(({ BadgeApp }) => <BadgeApp />)
  : import('./main/MainApp').then(({ MainApp }) => <MainApp />);
void Promise.all([view, languageReady(isBadge ? 'badge' : 'all')]).then(([element]) => {
  syncLanguageWithBackend();
  createRoot(document.getElementById('root')!).render(<StrictMode>{element}</StrictMode>);
});
