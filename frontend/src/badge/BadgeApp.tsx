import { useCallback, useState } from 'react';
import { emitToAll, invoke, invokeShell } from '../ipc';
import { useI18n } from '../i18n';
import { ErrorNoticeView } from '../app/ErrorNoticeView';
import { useBackendEvent } from '../app/hooks';
import { droppedPaths } from '../app/fileDrop';
import { useRecordingState } from '../app/recordingState';
import { badgeSize, pillState, shouldBeVisible, type MicProblem } from './badgeState';
import { useBadgeNotices, useBadgeSources, useBadgeWindow, useContextSession, useUnreadContent } from './badgeHooks';
import { unreadLabel } from '../app/content';
import { ContextPanel, ContextToggle } from './ContextPanel';

/** Opens the main window on a section; the shell fallbacks are refused today and end the attempt. */
async function openMain(section: string | null): Promise<void> {
  try {
    await invoke('focus_main_window', { section });
    return;
  } catch {
    /* fall back below */
  }
  try {
    if (section) await emitToAll('tray_navigate', section);
    await invokeShell('plugin:window|unminimize', { label: 'main' });
    await invokeShell('plugin:window|show', { label: 'main' });
    await invokeShell('plugin:window|set_focus', { label: 'main' });
  } catch {
    /* refused by the permission table */
  }
}

export function BadgeApp() {
  const { t } = useI18n();
  const recording = useRecordingState();
  const { speechmike, micPresent, visibility } = useBadgeSources();
  const { session, edit } = useContextSession(recording);
  const { error, dismissError, micProblem, dismissMicProblem } = useBadgeNotices(recording);
  const [draggingFile, setDraggingFile] = useState(false);
  const [panelOpen, setPanelOpen] = useState(false);
  const closePanel = useCallback(() => setPanelOpen(false), []);
  const unread = useUnreadContent();

  useBackendEvent('drag_drop', (payload) => {
    setDraggingFile(false);
    const [first] = droppedPaths(payload);
    if (!first) return;
    emitToAll('request_transcription', { path: first })
      .then(() => openMain('transcrire'))
      .catch((e) => console.warn('Could not hand the dropped file over', e));
  });

  const micProblemShown = micProblem !== null;
  useBadgeWindow(
    badgeSize({
      panelOpen,
      hasSession: session !== null,
      errorShown: error !== null,
      recording: recording === 'recording',
      micProblemShown,
    }),
    visibility === null ? null : shouldBeVisible(visibility, recording, panelOpen && session !== null, micProblemShown),
  );

  const onMouseDown = (event: React.MouseEvent) => {
    if (event.button !== 0) return;
    const target = event.target as Element;
    if (target.closest('button, input, select, textarea, [data-no-drag]')) return;
    invoke('badge_start_drag').catch(() =>
      invokeShell('plugin:window|start_dragging', { label: 'badge' }).catch(() => {}),
    );
  };

  const micAdvice = (problem: MicProblem) => {
    emitToAll('mic_level_advice', problem)
      .catch(() => {})
      .finally(() => void openMain('settings'));
  };

  const pill = pillState(recording, micPresent, draggingFile);
  const micHighlighted = micPresent === true || speechmike;

  return (
    <div
      className={`badge look-${pill.look}`}
      data-state={recording}
      onMouseDown={onMouseDown}
      onDragOver={(e) => {
        e.preventDefault();
        setDraggingFile(true);
      }}
      onDragLeave={() => setDraggingFile(false)}
      onDrop={(e) => {
        e.preventDefault();
        setDraggingFile(false);
      }}
    >
      <div className="pill">
        <svg
          className={micHighlighted ? 'mic-icon on' : 'mic-icon'}
          viewBox="0 0 24 24"
          width="16"
          height="16"
          aria-hidden="true"
        >
          <rect x="9" y="3" width="6" height="11" rx="3" fill="currentColor" />
          <path d="M6 11a6 6 0 0 0 12 0M12 17v4" stroke="currentColor" strokeWidth="2" fill="none" />
        </svg>
        <span className="pill-text">
          <span className="pill-label">{t(pill.labelKey)}</span>
          <span className="pill-status" data-testid="badge-status">
            {t(pill.statusKey)}
          </span>
        </span>
        {session && <ContextToggle session={session} open={panelOpen} onToggle={() => setPanelOpen((v) => !v)} />}
        <button
          type="button"
          className="icon-button help-button"
          onClick={() => void openMain('contenu')}
          aria-label={unread > 0 ? t('content.notifications', { count: unreadLabel(unread) }) : t('nav.content')}
        >
          ?{unread > 0 && <span className="unread-dot" data-testid="badge-unread-dot" aria-hidden="true" />}
        </button>
        {recording === 'error' && !error && (
          <button type="button" className="icon-button" onClick={dismissError} aria-label={t('home.result.dismiss')}>
            ×
          </button>
        )}
      </div>

      {error && (
        <ErrorNoticeView
          compact
          notice={error.notice}
          audioSaved={error.audioSaved}
          onOpenHistory={() => void openMain('historique')}
          onDismiss={dismissError}
        />
      )}

      {micProblem && (
        <div className="mic-notice" data-no-drag>
          <button type="button" className="mic-notice-body" onClick={() => micAdvice(micProblem)}>
            <strong>{t(micProblem === 'low' ? 'badge.micLevel.low' : 'badge.micLevel.clipping')}</strong>
            <span>{t('badge.micLevel.action')}</span>
          </button>
          <button type="button" onClick={dismissMicProblem} aria-label={t('home.result.dismiss')}>
            ×
          </button>
        </div>
      )}

      {panelOpen && session && <ContextPanel session={session} edit={edit} onClose={closePanel} />}
    </div>
  );
}
