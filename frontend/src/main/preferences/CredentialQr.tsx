// The credential as a QR code for the mobile app. It shows a secret, so the image is made here only
// when the user asks, and dropped as soon as it is hidden, the page is left or hidden, or the
// credential changes. It is never stored, logged or sent anywhere.
import { useEffect, useRef, useState } from 'react';
import QRCode from 'qrcode';
import { useI18n, type MessageKey } from '../../i18n';
import { credentialKind } from '../../app/backendConfig';

type QrState = { shown: false } | { shown: true; image: string | null; failed: boolean };

const KIND_TEXT: Record<ReturnType<typeof credentialKind>, MessageKey> = {
  none: 'settings.apiKeyQrEmpty',
  'device-token': 'settings.apiKeyQrDeviceToken',
  'legacy-key': 'settings.apiKeyQrReady',
};

export function CredentialQr({ apiKey }: { apiKey: string }) {
  const credential = apiKey.trim();
  // A new credential starts a new panel: the image of the old one goes with its state.
  return <QrPanel key={credential} credential={credential} />;
}

function QrPanel({ credential }: { credential: string }) {
  const { t } = useI18n();
  const [qr, setQr] = useState<QrState>({ shown: false });
  // Each showing has its own number: an image finished after a hide must not appear.
  const generation = useRef(0);
  const kind = credentialKind(credential);

  const hide = () => {
    generation.current += 1;
    setQr({ shown: false });
  };

  useEffect(() => {
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') hide();
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      generation.current += 1;
    };
  }, []);

  const show = () => {
    generation.current += 1;
    const mine = generation.current;
    setQr({ shown: true, image: null, failed: false });
    if (kind === 'none') return;
    QRCode.toString(credential, { type: 'svg', errorCorrectionLevel: 'M', margin: 2 }).then(
      (svg) => {
        if (generation.current === mine) {
          setQr({ shown: true, image: `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`, failed: false });
        }
      },
      () => {
        if (generation.current === mine) setQr({ shown: true, image: null, failed: true });
      },
    );
  };

  return (
    <div className="credential-qr">
      <button type="button" name="api_key_qr" aria-expanded={qr.shown} onClick={qr.shown ? hide : show}>
        {t(qr.shown ? 'settings.apiKeyQrHide' : 'settings.apiKeyQrShow')}
      </button>
      {qr.shown && (
        <div className="card qr-panel" role="group" aria-label={t('settings.apiKeyQrTitle')}>
          <p className="notice-title">{t('settings.apiKeyQrTitle')}</p>
          <p>{t(KIND_TEXT[kind])}</p>
          {kind !== 'none' && qr.image && (
            <img src={qr.image} alt={t('settings.apiKeyQrAlt')} width={220} height={220} />
          )}
          {kind !== 'none' && !qr.image && !qr.failed && <p className="hint">{t('settings.apiKeyQrGenerating')}</p>}
          {qr.failed && <p className="error-message">{t('settings.apiKeyQrError')}</p>}
          <p className="hint">{t('settings.apiKeyQrHint')}</p>
          <button type="button" onClick={hide}>
            {t('settings.apiKeyQrClose')}
          </button>
        </div>
      )}
    </div>
  );
}
