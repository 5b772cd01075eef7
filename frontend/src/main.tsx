import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { windowLabel } from './ipc';
import { recordingStateStore } from './app/recordingState';
import { syncLanguageWithBackend } from './app/hooks';
import { languageReady } from './i18n';
import { applyWindowLook } from './windowLook';
import './styles.css';

// The window label fixes the view for the page's lifetime. The built page's start script gave the
// document its look already; a page served without it (the dev server) gets it here.
const isBadge = windowLabel() === 'badge';
applyWindowLook(isBadge);

recordingStateStore.connect();

// The language is known at once; its dictionary (the badge's share of it in the badge) is one small
// chunk, and the page waits for it so that no text shows as its key or in another language first.
// Each window's view is a chunk of its own, fetched beside the dictionary: the badge, open all day,
// never loads the main window's code. Until then the root shows the start script's first frame, the
// same markup, which React's first commit replaces in one step.
const view = isBadge
  ? import('./badge/BadgeApp').then(({ BadgeApp }) => <BadgeApp />)
  : import('./main/MainApp').then(({ MainApp }) => <MainApp />);
void Promise.all([view, languageReady(isBadge ? 'badge' : 'all')]).then(([element]) => {
  syncLanguageWithBackend();
  createRoot(document.getElementById('root')!).render(<StrictMode>{element}</StrictMode>);
});
