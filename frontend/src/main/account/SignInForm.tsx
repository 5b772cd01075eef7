// The e-mail code sign-in, on the account page and as the setup assistant's connection step.
import { useState } from 'react';
import { useI18n, type MessageKey } from '../../i18n';
import { loadBackendConfig } from '../../app/backendConfig';
import { ErrorNoticeView } from '../../app/ErrorNoticeView';
import { classifyError, type ErrorNotice } from '../../app/errors';
import { AccountMessage, requestLoginCode, signInWithCode } from './account';

type Step = 'email' | 'code' | 'done';

export function SignInForm({ onSignedIn }: { onSignedIn: () => void }) {
  const { t } = useI18n();
  const [step, setStep] = useState<Step>('email');
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<MessageKey | null>(null);
  const [notice, setNotice] = useState<ErrorNotice | null>(null);

  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    setMessage(null);
    setNotice(null);
    try {
      await action();
    } catch (error) {
      if (error instanceof AccountMessage) setMessage(error.key);
      else setNotice(classifyError(error));
    } finally {
      setBusy(false);
    }
  };

  const config = async () => {
    const loaded = await loadBackendConfig();
    if (!loaded) throw new AccountMessage('account.unavailable');
    return loaded;
  };

  const askCode = () =>
    run(async () => {
      await requestLoginCode(await config(), email);
      setStep('code');
      setMessage('account.requestCodeSuccess');
    });

  const validate = () =>
    run(async () => {
      await signInWithCode(await config(), code);
      setStep('done');
      setMessage('account.loginWizardDone');
      onSignedIn();
    });

  return (
    <div className="sign-in" aria-label={t('account.loginWizardTitle')} role="group">
      {step === 'email' && (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void askCode();
          }}
        >
          <p className="hint">{t('account.loginWizardEmailCopy')}</p>
          <label className="field">
            <span>{t('account.email')}</span>
            <input
              type="email"
              name="email"
              value={email}
              placeholder={t('account.emailPlaceholder')}
              onChange={(e) => setEmail(e.target.value)}
            />
          </label>
          <button type="submit" disabled={busy || email.trim() === ''}>
            {t('account.requestCode')}
          </button>
        </form>
      )}
      {step === 'code' && (
        <form
          onSubmit={(e) => {
            e.preventDefault();
            void validate();
          }}
        >
          <p className="hint">{t('account.loginWizardCodeCopy', { email: email.trim() })}</p>
          <label className="field">
            <span>{t('account.loginWizardCodeStep')}</span>
            <input name="code" autoComplete="one-time-code" value={code} onChange={(e) => setCode(e.target.value)} />
          </label>
          <div className="result-actions">
            <button type="button" onClick={() => setStep('email')} disabled={busy}>
              {t('setupAssistant.back')}
            </button>
            <button type="submit" disabled={busy || code.trim() === ''}>
              {t('account.loginWizardValidate')}
            </button>
          </div>
        </form>
      )}
      {message && (
        <p className="note" role="status">
          {t(message)}
        </p>
      )}
      {notice && <ErrorNoticeView notice={notice} onDismiss={() => setNotice(null)} />}
    </div>
  );
}
