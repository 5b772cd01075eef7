import { describe, expect, it } from 'vitest';
import { t } from '../i18n';
import { cleanProfileName, profileDescriptionKey, profileMode, profileName } from './profiles';

describe('profile names as shown', () => {
  it.each([
    ['Courrier (dual ASR)', 'Courrier'],
    ['Courrier (Dual-ASR)', 'Courrier (-ASR)'],
    ['  Courrier DUALASR  ', 'Courrier'],
    ['Radiologie (double reconnaissance)', 'Radiologie'],
    ['Radiologie (dual recognition)', 'Radiologie'],
    ['Radiologie (dubbele herkenning)', 'Radiologie'],
    ['Radiologie (Doppelte Erkennung), Praxis', 'Radiologie, Praxis'],
    ['Reconciled notes', 'notes'],
    ['Notes reconciled (Dual ASR) , vérifiées', 'Notes, vérifiées'],
    ['Individual letters', 'Individual letters'],
    ['dual ASR', ''],
  ])('%j shows as %j', (name, shown) => {
    expect(cleanProfileName(name)).toBe(shown);
  });

  it.each([
    [{ id: 4, name: '(dual asr)' }, 'Profil sans nom'],
    [{ id: 4, name: '   ' }, 'Profil 4'],
    [{ id: 4 }, 'Profil 4'],
    [{ id: undefined as unknown as number }, 'Profil sans nom'],
    [{ id: 4, name: 'Lettres' }, 'Lettres'],
  ])('%j falls back to %j', (profile, shown) => {
    expect(profileName(profile, t)).toBe(shown);
  });
});

describe('profile descriptions by mode', () => {
  it.each([
    [{ settings: { mode: 'STT' }, kind: 'text_action' }, 'home.profileBlurb.stt'],
    [{ kind: 'audio_chat' }, 'home.profileBlurb.audioChat'],
    [{ type: 'reconcile' }, 'home.profileBlurb.reconcile'],
    [{ settings: { mode: 'dual_asr_reconcile' } }, 'home.profileBlurb.reconcile'],
    [{ settings: { mode: 'text_action' } }, 'home.profileBlurb.textAction'],
    [{ settings: { mode: 'medical_dictation', domain: 'General' } }, 'home.profileBlurb.templateDictation'],
    [{ settings: { mode: 'medical_dictation', domain: 'radiology' } }, 'home.profileBlurb.medicalDictation'],
    [{ settings: { mode: 'medical_dictation' } }, 'home.profileBlurb.medicalDictation'],
    [{ kind: 'consultation' }, 'home.profileBlurb.consultation'],
    [{ kind: 'medical' }, 'home.profileBlurb.consultation'],
    [{ kind: 'notarial' }, 'home.profileBlurb.legal'],
    [{ settings: { mode: '' }, kind: 'legal' }, 'home.profileBlurb.legal'],
    [{ kind: 'podcast' }, 'home.profileBlurb.generic'],
    [{}, 'home.profileBlurb.generic'],
  ])('%j is described by %s', (fields, key) => {
    expect(profileDescriptionKey({ id: 1, ...fields })).toBe(key);
  });

  it('reads the mode from the settings before the kind', () => {
    expect(profileMode({ id: 1, settings: { mode: ' Medical_Dictation ' }, kind: 'stt' })).toBe('medical_dictation');
    expect(profileMode({ id: 1, settings: null, kind: 'STT' })).toBe('stt');
  });
});
