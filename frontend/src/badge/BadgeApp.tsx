import { useCallback, useEffect, useRef, useState } from 'react';
import {
  emitToAll,
  invoke,
  invokeShell,
  type DictationContextSession,
  type DictationContextTerm,
} from '../ipc';
import { useI18n } from '../i18n';
import { classifyError, type ErrorNotice } from '../app/errors';
import { ErrorNoticeView } from '../app/ErrorNoticeView';
import { useBackendEvent } from '../app/hooks';
import { useRecordingStarts, useRecordingState } from '../app/recordingState';
import {
  DEVICE_POLL_MS,
  MIC_PROBLEM_MS,
  MODE_TEXTS,
  badgeSize,
  contextButton,
  contextPollDelay,
  micPresenceFrom,
  micProblemFrom,
  permanentTerms,
  pillState,
  readVisibilitySetting,
  recordingErrorText,
  shouldBeVisible,
  splitTerms,
  temporaryTerms,
  termMark,
  toggledStatus,
  type BadgeVisibilitySetting,
  type MicProblem,
} from './badgeState';

interface RecordingError {
  notice: ErrorNotice;
  audioSaved: boolean;
}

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

function droppedPaths(payload: unknown): string[] {
  const list = Array.isArray(payload) ? payload : (payload as { paths?: unknown } | null)?.paths;
  return Array.isArray(list) ? list.filter((p): p is string => typeof p === 'string' && p !== '') : [];
}

export function BadgeApp() {
  const { t } = useI18n();
  const recording = useRecordingState();
  const [speechmike, setSpeechmike] = useState(false);
  const [micPresent, setMicPresent] = useState<boolean | null>(null);
  const [draggingFile, setDraggingFile] = useState(false);
  const [session, setSession] = useState<DictationContextSession | null>(null);
  const [panelOpen, setPanelOpen] = useState(false);
  const [error, setError] = useState<RecordingError | null>(null);
  const [micProblem, setMicProblem] = useState<MicProblem | null>(null);
  const [visibility, setVisibility] = useState<BadgeVisibilitySetting | null>(null);
  const [saving, setSaving] = useState(false);
  const refreshing = useRef(false);

  // --- sources -------------------------------------------------------------------------------
  useEffect(() => {
    invoke('get_speechmike_status')
      .then((connected) => setSpeechmike(Boolean(connected)))
      .catch(() => {});
    invoke('get_startup_settings')
      .then((settings) => setVisibility(readVisibilitySetting(settings?.badge_visibility)))
      .catch(() => {});
    invoke('get_dictation_context_session')
      .then((s) => setSession(s ?? null))
      .catch(() => {});
    const pollDevices = () =>
      invoke('list_audio_input_devices')
        .then((list) => setMicPresent(micPresenceFrom(list)))
        .catch(() => setMicPresent(null));
    void pollDevices();
    const timer = setInterval(pollDevices, DEVICE_POLL_MS);
    return () => clearInterval(timer);
  }, []);

  const refreshSession = useCallback(async () => {
    if (refreshing.current) return;
    refreshing.current = true;
    try {
      setSession((await invoke('refresh_dictation_context_session')) ?? null);
    } catch {
      /* keep the last session */
    } finally {
      refreshing.current = false;
    }
  }, []);

  useBackendEvent('speechmike_status', (payload) => setSpeechmike(Boolean(payload)));
  useBackendEvent('window_prefs_changed', (payload) => setVisibility(readVisibilitySetting(payload?.badge_visibility)));
  useBackendEvent('dictation_context_session', (payload) => {
    setSession(payload ?? null);
    if (payload === null && recording !== 'processing') void refreshSession();
  });
  useBackendEvent('context_vocabulary_updated', () => {
    if (recording !== 'processing') void refreshSession();
  });
  useBackendEvent('recording_error', (payload) => {
    const text = recordingErrorText(payload);
    if (!text) return;
    setError({
      notice: classifyError(text),
      audioSaved: payload?.audio_saved === true && payload?.history_recorded === true,
    });
  });
  useBackendEvent('transcription_result', (payload) => {
    const problem = micProblemFrom(payload);
    if (problem) setMicProblem(problem);
  });
  useBackendEvent('drag_drop', (payload) => {
    setDraggingFile(false);
    const [first] = droppedPaths(payload);
    if (!first) return;
    emitToAll('request_transcription', { path: first })
      .then(() => openMain('transcrire'))
      .catch((e) => console.warn('Could not hand the dropped file over', e));
  });

  // A new recording clears what the previous one left behind.
  useRecordingStarts(() => {
    setError(null);
    setMicProblem(null);
  });

  // --- microphone-level notice: shown while idle, gone 9 s after it first shows -------------
  const micProblemShown = micProblem !== null && recording === 'idle';
  useEffect(() => {
    if (!micProblemShown) return;
    const timer = setTimeout(() => setMicProblem(null), MIC_PROBLEM_MS);
    return () => clearTimeout(timer);
    // Restarting only when a new problem arrives, not on every render.
  }, [micProblemShown, micProblem]);

  // --- context polling ----------------------------------------------------------------------
  const pollStep = useRef(0);
  const [pollTick, setPollTick] = useState(0);
  useEffect(() => {
    pollStep.current = 0;
  }, [recording]);
  const sessionStatus = session === null ? null : (session.status ?? '');
  useEffect(() => {
    const delay = contextPollDelay(recording, session, pollStep.current);
    if (delay === null) return;
    const timer = setTimeout(() => {
      pollStep.current += 1;
      // The next poll is planned once this refresh has ended, whatever it returned.
      void refreshSession().then(() => setPollTick((n) => n + 1));
    }, delay);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- `session` matters only through its status
  }, [recording, sessionStatus, pollTick, refreshSession]);

  // --- window size and visibility -----------------------------------------------------------
  const size = badgeSize({
    panelOpen,
    hasSession: session !== null,
    errorShown: error !== null,
    recording: recording === 'recording',
    micProblemShown,
  });
  useEffect(() => {
    invokeShell('plugin:window|set_size', {
      label: 'badge',
      value: { Logical: { width: size.width, height: size.height } },
    }).catch(() => {});
  }, [size.width, size.height]);

  const visible =
    visibility === null ? null : shouldBeVisible(visibility, recording, panelOpen && session !== null, micProblemShown);
  useEffect(() => {
    if (visible === null) return;
    invoke('set_badge_visible', { visible }).catch(() => {});
  }, [visible]);

  // --- actions ------------------------------------------------------------------------------
  const dismissError = () => {
    setError(null);
    if (recording === 'error') invoke('set_recording_state', { value: 'idle' }).catch(() => {});
  };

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

  const change = async (run: () => Promise<DictationContextSession | null>) => {
    setSaving(true);
    try {
      const next = await run();
      setSession(next ?? null);
      return true;
    } catch {
      return false;
    } finally {
      setSaving(false);
    }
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
        <svg className={micHighlighted ? 'mic-icon on' : 'mic-icon'} viewBox="0 0 24 24" width="16" height="16" aria-hidden="true">
          <rect x="9" y="3" width="6" height="11" rx="3" fill="currentColor" />
          <path d="M6 11a6 6 0 0 0 12 0M12 17v4" stroke="currentColor" strokeWidth="2" fill="none" />
        </svg>
        <span className="pill-label">{t(pill.labelKey)}</span>
        <span className="pill-status" data-testid="badge-status">
          {t(pill.statusKey)}
        </span>
        {session && <ContextToggle session={session} open={panelOpen} onToggle={() => setPanelOpen((v) => !v)} />}
        <button type="button" className="icon-button" onClick={() => void openMain('contenu')} aria-label={t('nav.content')}>
          ?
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

      {micProblemShown && micProblem && (
        <div className="mic-notice" data-no-drag>
          <button type="button" className="mic-notice-body" onClick={() => micAdvice(micProblem)}>
            <strong>{t(micProblem === 'low' ? 'badge.micLevel.low' : 'badge.micLevel.clipping')}</strong>
            <span>{t('badge.micLevel.action')}</span>
          </button>
          <button type="button" onClick={() => setMicProblem(null)} aria-label={t('home.result.dismiss')}>
            ×
          </button>
        </div>
      )}

      {panelOpen && session && (
        <ContextPanel
          session={session}
          saving={saving}
          onChange={change}
        />
      )}
    </div>
  );
}

function ContextToggle({ session, open, onToggle }: { session: DictationContextSession; open: boolean; onToggle: () => void }) {
  const { t } = useI18n();
  const button = contextButton(session);
  return (
    <button
      type="button"
      className="context-toggle"
      aria-expanded={open}
      aria-label={t(button.ariaKey, { count: button.count })}
      onClick={onToggle}
    >
      {button.text}
    </button>
  );
}

interface PanelProps {
  session: DictationContextSession;
  saving: boolean;
  onChange: (run: () => Promise<DictationContextSession | null>) => Promise<boolean>;
}

function ContextPanel({ session, saving, onChange }: PanelProps) {
  const { t } = useI18n();
  const [text, setText] = useState('');
  const [scope, setScope] = useState<'permanent' | 'temporary'>('permanent');
  const permanent = permanentTerms(session);
  const temporary = temporaryTerms(session);
  const pending = session.status === 'pending';
  const modeKey = session.mode ? MODE_TEXTS[session.mode] : undefined;

  const setStatus = (ids: string[], status: 'included' | 'proposed' | 'excluded') =>
    ids.length > 0 && void onChange(() => invoke('set_dictation_context_term_status', { ids, status }));

  const add = async () => {
    const values = splitTerms(text);
    if (values.length === 0) return;
    if (await onChange(() => invoke('add_dictation_context_terms', { values, scope }))) setText('');
  };

  const proposedIds = temporary.filter((x) => x.status === 'proposed').map((x) => x.id);
  const notExcludedIds = temporary.filter((x) => x.status !== 'excluded').map((x) => x.id);

  return (
    <div className="context-panel" data-no-drag>
      <header>
        <h2>{t('badge.context.currentTitle')}</h2>
        {modeKey && <p className="hint">{t(modeKey)}</p>}
        <p className="hint">{pending ? t('badge.context.analyzing') : t('badge.context.ready')}</p>
      </header>

      <section>
        <h3>
          {t('badge.context.permanentTitle')} <span className="count">{t('badge.context.permanentCount', { count: permanent.length })}</span>
        </h3>
        {permanent.length === 0 ? (
          <p className="hint">{t('badge.context.noPermanent')}</p>
        ) : (
          <ul className="terms">
            {permanent.map((term) => (
              <li key={term.id}>
                <span>{term.value}</span>
                <button
                  type="button"
                  disabled={saving}
                  aria-label={t('badge.context.removePermanent', { term: term.value })}
                  onClick={() => void onChange(() => invoke('delete_dictation_permanent_context_term', { termId: term.id }))}
                >
                  ×
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>

      <section>
        <h3>
          {t('badge.context.temporaryTitle')}{' '}
          <span className="count">{t('badge.context.temporaryCount', { count: temporary.length })}</span>
        </h3>
        <div className="bulk-actions">
          <button type="button" disabled={saving || proposedIds.length === 0} onClick={() => setStatus(proposedIds, 'included')}>
            {t('badge.context.acceptAll')}
          </button>
          <button type="button" disabled={saving || notExcludedIds.length === 0} onClick={() => setStatus(notExcludedIds, 'excluded')}>
            {t('badge.context.excludeAll')}
          </button>
        </div>
        {temporary.length === 0 ? (
          <p className="hint">{pending ? t('badge.context.analyzingHint') : t('badge.context.noTemporary')}</p>
        ) : (
          <ul className="terms">
            {temporary.map((term: DictationContextTerm) => (
              <li key={term.id} className={`term status-${term.status ?? 'proposed'}`}>
                <button type="button" disabled={saving} onClick={() => setStatus([term.id], toggledStatus(term.status))}>
                  {termMark(term.status)}
                  {term.value}
                </button>
                {term.source !== 'manual' && (
                  <button
                    type="button"
                    disabled={saving}
                    aria-label={t('badge.context.makePermanentValue', { term: term.value })}
                    title={t('badge.context.makePermanent')}
                    onClick={() =>
                      void onChange(() => invoke('add_dictation_context_terms', { values: [term.value], scope: 'permanent' }))
                    }
                  >
                    ↑
                  </button>
                )}
              </li>
            ))}
          </ul>
        )}
      </section>

      <section className="add-terms">
        <textarea
          value={text}
          placeholder={t('badge.context.addPlaceholder')}
          aria-label={t('badge.context.addPlaceholder')}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault();
              void add();
            }
          }}
        />
        <select
          value={scope}
          aria-label={t('badge.context.add')}
          onChange={(e) => setScope(e.target.value === 'temporary' ? 'temporary' : 'permanent')}
        >
          <option value="permanent">{t('badge.context.scopePermanent')}</option>
          <option value="temporary">{t('badge.context.scopeTemporary')}</option>
        </select>
        <button type="button" disabled={saving} onClick={() => void add()}>
          {scope === 'permanent' ? t('badge.context.addPermanent') : t('badge.context.addTemporary')}
        </button>
      </section>
    </div>
  );
}
