import { useEffect, useState } from 'react';
import { useI18n } from '../../i18n';
import { ErrorNoticeView } from '../../app/ErrorNoticeView';
import { classifyError, type ErrorNotice } from '../../app/errors';
import {
  hasFeedbackContent,
  rateLimitWaitSeconds,
  readGenerationTimes,
  recordGeneration,
  requestSuggestion,
  saveSuggestion,
  templateName,
} from './feedback';
import { ModalFrame } from '../../app/ModalFrame';

interface Props {
  /** The row's transcription, which the corrected text starts from. */
  original: string;
  onClose: () => void;
}

/** Seconds to wait before the next generation, rechecked every second while the dialog is open. */
function useRateLimitWait(): [number, () => void] {
  const [wait, setWait] = useState(() => rateLimitWaitSeconds(readGenerationTimes(), Date.now()));
  useEffect(() => {
    const timer = setInterval(() => setWait(rateLimitWaitSeconds(readGenerationTimes(), Date.now())), 1000);
    return () => clearInterval(timer);
  }, []);
  return [wait, () => setWait(rateLimitWaitSeconds(readGenerationTimes(), Date.now()))];
}

export function FeedbackDialog({ original, onClose }: Props) {
  const { t } = useI18n();
  const [corrected, setCorrected] = useState(original);
  const [comment, setComment] = useState('');
  const [suggestion, setSuggestion] = useState<{ content: string; title: string } | null>(null);
  const [generating, setGenerating] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<ErrorNotice | null>(null);
  const [suggestionMissing, setSuggestionMissing] = useState(false);
  const [wait, recheckWait] = useRateLimitWait();

  const input = { original, corrected, comment };
  const hasContent = hasFeedbackContent(input);
  const canGenerate = hasContent && !generating && wait === 0;
  // The reasons the button is greyed, read with it.
  const blockedBy = [!hasContent && 'feedback-no-change', wait > 0 && 'feedback-rate-limit'].filter(Boolean).join(' ');

  const generate = async () => {
    if (!canGenerate) return;
    // Counted before sending, so a request that never answers still counts.
    recordGeneration(Date.now());
    recheckWait();
    setGenerating(true);
    setError(null);
    try {
      setSuggestion(await requestSuggestion(input));
      setSuggestionMissing(false);
    } catch (e) {
      setError(classifyError(e));
    } finally {
      setGenerating(false);
    }
  };

  const save = async () => {
    if (!suggestion || suggestion.content.trim() === '') {
      setSuggestionMissing(true);
      return;
    }
    setSaving(true);
    setError(null);
    try {
      await saveSuggestion(templateName(suggestion.title, new Date(), t), suggestion.content.trim());
      onClose();
    } catch (e) {
      setError(classifyError(e));
      setSaving(false);
    }
  };

  return (
    <ModalFrame className="feedback-dialog" labelledBy="feedback-title" onClose={onClose}>
      <h2 id="feedback-title">{t('feedback.title')}</h2>
      <p className="hint">{t('feedback.subtitle')}</p>
      <label className="field">
        <span>{t('feedback.snippet.label')}</span>
        <textarea
          value={corrected}
          placeholder={t('feedback.snippet.placeholder')}
          onChange={(e) => setCorrected(e.target.value)}
        />
      </label>
      <label className="field">
        <span>{t('feedback.comment.label')}</span>
        <textarea
          value={comment}
          placeholder={t('feedback.comment.placeholder')}
          onChange={(e) => setComment(e.target.value)}
        />
      </label>
      {!hasContent && (
        <p className="hint" id="feedback-no-change">
          {t('feedback.errorContext')}
        </p>
      )}
      {wait > 0 && (
        <p className="note" id="feedback-rate-limit">
          {t('feedback.rateLimit', { seconds: wait })}
        </p>
      )}
      {suggestion && (
        <>
          <label className="field">
            <span>{t('instructions.nameLabel')}</span>
            <input value={suggestion.title} onChange={(e) => setSuggestion({ ...suggestion, title: e.target.value })} />
          </label>
          <label className="field">
            <span>{t('feedback.suggestion.label')}</span>
            <textarea
              value={suggestion.content}
              onChange={(e) => setSuggestion({ ...suggestion, content: e.target.value })}
            />
          </label>
          <p className="hint">{t('feedback.hint')}</p>
        </>
      )}
      {suggestionMissing && <p className="note">{t('feedback.errorSuggestion')}</p>}
      {error && <ErrorNoticeView notice={error} />}
      <div className="dialog-actions">
        <button type="button" onClick={onClose}>
          {t('feedback.cancel')}
        </button>
        <button
          type="button"
          onClick={() => void generate()}
          disabled={!canGenerate}
          aria-describedby={blockedBy || undefined}
        >
          {suggestion ? t('feedback.regenerate') : t('feedback.generate')}
        </button>
        {suggestion && (
          <button type="button" onClick={() => void save()} disabled={saving || generating}>
            {t('feedback.save')}
          </button>
        )}
      </div>
    </ModalFrame>
  );
}
