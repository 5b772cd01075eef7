import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type Handler } from '../../test/fakeBridge';
import { record } from '../../test/historyRows';
import type { HistoryRecord } from '../../ipc';
import { flush, renderMain } from '../../test/views';
import { BugReportDialog } from './BugReportDialog';
import { attachmentName, canSend } from './bugReportModel';

const NOW = Date.UTC(2026, 11, 15, 9, 0, 0);
const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  URL.createObjectURL = vi.fn((file: Blob) => `blob:${(file as File).name || 'unnamed'}`);
  URL.revokeObjectURL = vi.fn();
});
afterEach(() => vi.useRealTimers());

const ROWS = Array.from({ length: 60 }, (_, i) =>
  record({
    id: i + 1,
    transcribed_text: `Dictée ${i + 1}`,
    audio_path: i === 1 ? '/rec/2.ogg' : null,
    duration_seconds: 3.4,
  }),
);

const BUNDLE = {
  reportId: 'rep-local',
  zipPath: '/tmp/vellorand-bug-report-rep-local.zip',
  zipSizeBytes: 1000,
  warnings: ['log folder missing'],
};

async function openDialog(handlers: Record<string, Handler> = {}, selection: HistoryRecord[] = []) {
  const fake = installFakeBridge('main', {
    history_list: () => ROWS.slice(0, 6),
    create_bug_report_bundle: () => BUNDLE,
    backend_upload_bug_report: () => ({ reportId: 'rep-service', status: 'received', receivedAt: null }),
    clipboard_copy: () => null,
    reveal_in_file_manager: () => null,
    ...handlers,
  });
  const onClose = vi.fn();
  const view = render(<BugReportDialog selectedRows={selection} onClose={onClose} />);
  await flush();
  return { fake, onClose, view };
}

const description = () => screen.getByRole('textbox', { name: 'Description' });
const titleField = () => screen.getByRole('textbox', { name: 'Titre' });
const submit = () => screen.getByRole('button', { name: 'Envoyer le rapport' });

function paste(files: File[], text = '') {
  fireEvent.paste(description(), { clipboardData: { files, getData: () => text, types: text ? ['text/plain'] : [] } });
}

describe('bug-report form decisions', () => {
  it.each([
    ['a title and a description', 'Titre', 'Texte', true],
    ['a title but no description', 'Titre', '   ', false],
    ['a description but no title', ' ', 'Texte', false],
  ])('with %s it can be sent: %s', (_name, title, text, expected) => {
    expect(canSend(title, text)).toBe(expected);
  });

  it.each([
    ['capture.png', 7, 'capture.png'],
    ['', 2, `screenshot-${NOW}-2.png`],
    ['  ', 1, `screenshot-${NOW}-1.png`],
  ])('an image named %j at position %i is named %j', (name, position, expected) => {
    expect(attachmentName({ name }, NOW, position)).toBe(expected);
  });
});

describe('bug-report dialog', () => {
  it('without a selection, offers the first 50 history rows, none ticked', async () => {
    const { fake } = await openDialog({ history_list: () => ROWS });
    expect(fake.callsOf('history_list')).toEqual([{ filters: null }]);
    expect(document.querySelectorAll('.report-row')).toHaveLength(50);
    expect(document.querySelector('.report-row input:checked')).toBeNull();
    expect(screen.getByText('Aucune transcription sélectionnée.')).toBeInTheDocument();
    // Durations read as in the history.
    expect(document.querySelector('[data-row-id="1"]')).toHaveTextContent('3 s');
  });

  it('with a selection, lists exactly the selected rows, all ticked, and sends only what stays ticked', async () => {
    // What "select all" on a filtered history gives: rows far from the newest ones.
    const chosen = Array.from({ length: 120 }, (_, i) =>
      record({ id: 1000 + i, transcribed_text: `Vieille ${i}`, duration_seconds: 234 }),
    );
    const { fake } = await openDialog({ history_list: () => ROWS }, chosen);
    expect(fake.callsOf('history_list')).toEqual([]);
    expect(
      Array.from(document.querySelectorAll<HTMLElement>('.report-row')).map((r) => Number(r.dataset.rowId)),
    ).toEqual(chosen.map((r) => r.id));
    expect(document.querySelectorAll('.report-row input:checked')).toHaveLength(120);
    expect(screen.getByText('120 sélectionnées')).toBeInTheDocument();
    expect(document.querySelector('[data-row-id="1000"]')).toHaveTextContent('3 min 54 s');

    fireEvent.click(document.querySelector<HTMLInputElement>('[data-row-id="1005"] input')!);
    fireEvent.change(titleField(), { target: { value: 'Rapport' } });
    fireEvent.change(description(), { target: { value: 'Texte' } });
    fireEvent.click(submit());
    await flush();
    const [{ input }] = fake.callsOf('create_bug_report_bundle') as [
      { input: { selectedTranscriptions: { id: number }[] } },
    ];
    expect(input.selectedTranscriptions.map((s) => s.id)).toEqual(chosen.map((r) => r.id).filter((id) => id !== 1005));
  }, 120_000);

  it('a pasted text adds no attachment; pasted and dropped images do, other files do not', async () => {
    await openDialog();
    paste([], 'juste du texte');
    await flush();
    expect(screen.getByText('Aucune image jointe.')).toBeInTheDocument();

    paste([new File([new Uint8Array(PNG)], '', { type: 'image/png' })]);
    await flush();
    fireEvent.drop(screen.getByRole('textbox', { name: 'Titre' }).closest('form')!, {
      dataTransfer: {
        files: [
          new File(['%PDF'], 'notes.pdf', { type: 'application/pdf' }),
          new File(['GIF89a'], 'anim.gif', { type: 'image/gif' }),
        ],
      },
    });
    await flush();
    const names = Array.from(document.querySelectorAll('.attachment-name')).map((n) => n.textContent);
    expect(names).toEqual([`screenshot-${NOW}-1.png`, 'anim.gif']);
    expect(screen.getByText(/Taille totale : 14/)).toBeInTheDocument();

    fireEvent.click(screen.getAllByRole('button', { name: 'Retirer l’image' })[1]);
    expect(document.querySelectorAll('.attachment-name')).toHaveLength(1);
  });

  it('cannot be sent with a title and a blank description', async () => {
    const { fake } = await openDialog();
    fireEvent.change(titleField(), { target: { value: 'Rien ne marche' } });
    fireEvent.change(description(), { target: { value: '  \n ' } });
    expect(submit()).toBeDisabled();
    fireEvent.submit(submit().closest('form')!);
    await flush();
    expect(fake.callsOf('create_bug_report_bundle')).toHaveLength(0);
  });

  it('builds the bundle, uploads it and shows the report with copy and reveal buttons', async () => {
    const { fake } = await openDialog();
    fireEvent.change(titleField(), { target: { value: `  ${'T'.repeat(130)}  ` } });
    expect(titleField()).toHaveValue(`  ${'T'.repeat(118)}`);
    fireEvent.change(titleField(), { target: { value: '  Le texte manque  ' } });
    fireEvent.change(description(), { target: { value: ' Dans Word. ' } });
    paste([new File([new Uint8Array(PNG)], 'shot.png', { type: 'image/png' })]);
    await flush();
    fireEvent.click(document.querySelector('[data-row-id="2"] input')!);
    fireEvent.click(
      within(document.querySelector('[data-row-id="2"]') as HTMLElement).getByLabelText('Joindre l’audio'),
    );
    fireEvent.click(document.querySelector('[data-row-id="5"] input')!);
    fireEvent.click(submit());
    await flush();

    expect(fake.callsOf('create_bug_report_bundle')).toEqual([
      {
        input: {
          title: 'Le texte manque',
          description: 'Dans Word.',
          locale: 'fr',
          selectedTranscriptions: [
            { id: 2, includeAudio: true },
            { id: 5, includeAudio: false },
          ],
          clipboardImages: [{ filename: 'shot.png', mimeType: 'image/png', bytesBase64: 'iVBORw0KGgo=', sizeBytes: 8 }],
        },
      },
    ]);
    expect(fake.callsOf('backend_upload_bug_report')).toEqual([
      { zipPath: BUNDLE.zipPath, reportId: 'rep-local', title: 'Le texte manque' },
    ]);
    expect(screen.getByText('Numéro du rapport : rep-service')).toBeInTheDocument();
    expect(screen.getByText(`Archive du rapport : ${BUNDLE.zipPath}`)).toBeInTheDocument();
    expect(screen.getByText('log folder missing')).toBeInTheDocument();
    // Nothing is left to cancel once the report is sent.
    expect(screen.getByRole('button', { name: 'Fermer' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Annuler' })).toBeNull();

    fireEvent.click(screen.getByText('Copier le numéro'));
    await flush();
    expect(fake.callsOf('clipboard_copy')).toEqual([{ text: 'rep-service' }]);
    expect(screen.getByText('Numéro copié')).toBeInTheDocument();
    fireEvent.click(screen.getByText('Copier le chemin de l’archive'));
    await flush();
    expect(screen.getByText('Chemin copié')).toBeInTheDocument();
    expect(screen.getByText('Copier le numéro')).toBeInTheDocument();
    await flush(2000);
    expect(screen.getByText('Copier le chemin de l’archive')).toBeInTheDocument();
    fireEvent.click(screen.getByText('Afficher dans l’Explorateur'));
    await flush();
    expect(fake.callsOf('reveal_in_file_manager')).toEqual([{ path: BUNDLE.zipPath }]);
  });

  it.each([
    [
      'the bundle is refused',
      { create_bug_report_bundle: () => Promise.reject('Bug report description is required') },
      'Bug report description is required',
    ],
    [
      'the upload fails',
      {
        backend_upload_bug_report: () =>
          Promise.reject('{"message":"boom","status":500,"type":"backend_response","request_id":null}'),
      },
      'Erreur serveur.',
    ],
  ])('when %s the classified message shows as a warning and the form stays', async (_name, handlers, message) => {
    const { fake } = await openDialog(handlers as Record<string, Handler>);
    fireEvent.change(titleField(), { target: { value: 'Titre' } });
    fireEvent.change(description(), { target: { value: 'Texte' } });
    fireEvent.click(submit());
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent(message);
    expect(titleField()).toHaveValue('Titre');
    expect(submit()).toBeEnabled();
    fake.handlers.create_bug_report_bundle = () => BUNDLE;
    fake.handlers.backend_upload_bug_report = () => ({ reportId: 'rep-2' });
    fireEvent.click(submit());
    await flush();
    expect(screen.getByText('Numéro du rapport : rep-2')).toBeInTheDocument();
  });

  it('a press on the backdrop closes it and releases the previews', async () => {
    const { onClose, view } = await openDialog();
    paste([new File([new Uint8Array(PNG)], 'a.png', { type: 'image/png' })]);
    await flush();
    fireEvent.mouseDown(document.querySelector('.dialog')!);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.querySelector('.dialog-backdrop')!);
    expect(onClose).toHaveBeenCalled();
    view.unmount();
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:a.png');
  });

  it('opens from the About section and closes with cancel', async () => {
    await renderMain({ history_list: () => ROWS.slice(0, 3) });
    fireEvent.click(document.querySelector('button[data-section="apropos"]')!);
    await flush();
    fireEvent.click(screen.getByText('Signaler un problème'));
    await flush();
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(document.querySelectorAll('.report-row')).toHaveLength(3);
    await act(async () => fireEvent.click(screen.getByText('Annuler')));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
