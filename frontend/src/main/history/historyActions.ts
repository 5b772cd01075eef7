// The history page's actions on the back-end: deletion, copying and e-mail.
import { invoke, type HistoryRecord } from '../../ipc';
import { isInCloud, mailtoUrl, type ClipboardContent, type EmailDraft } from './historyModel';

export type DeleteScope = 'local' | 'everywhere';

export interface DeleteOutcome {
  /** Rows removed from this computer's history. */
  deletedIds: number[];
  /** Cloud rows whose cloud deletion failed; they are kept here as well. */
  cloudFailedIds: number[];
  cloudError: unknown;
  localError: unknown;
}

/**
 * Deletes rows locally and, for "everywhere", first in the cloud. A row whose cloud deletion
 * failed is kept locally, so the user can try again instead of losing track of the cloud copy.
 */
export async function deleteRows(rows: readonly HistoryRecord[], scope: DeleteScope): Promise<DeleteOutcome> {
  const localIds: number[] = [];
  const cloudFailedIds: number[] = [];
  let cloudError: unknown = null;
  for (const row of rows) {
    if (scope === 'everywhere' && isInCloud(row) && row.sync_id) {
      try {
        await invoke('sync_delete_cloud_item', { itemId: row.sync_id });
      } catch (error) {
        cloudFailedIds.push(row.id);
        cloudError = error;
        continue;
      }
    }
    localIds.push(row.id);
  }
  if (localIds.length === 0) return { deletedIds: [], cloudFailedIds, cloudError, localError: null };
  try {
    await invoke('history_delete_records', { ids: localIds, confirmed: true });
  } catch (localError) {
    return { deletedIds: [], cloudFailedIds, cloudError, localError };
  }
  return { deletedIds: localIds, cloudFailedIds, cloudError, localError: null };
}

export async function copyToClipboard(content: ClipboardContent): Promise<void> {
  if (content.html !== null) await invoke('clipboard_copy_rich', { plainText: content.plain, html: content.html });
  else await invoke('clipboard_copy', { text: content.plain });
}

/**
 * Opens the draft in the mail program; when the back-end cannot, a mailto: link carries the
 * subject and text instead. Resolves false in that case so the page can say so.
 */
export async function sendByEmail(draft: EmailDraft, openUrl: (url: string) => void): Promise<boolean> {
  try {
    await invoke('compose_report_email', {
      subject: draft.subject,
      plainText: draft.plainText,
      htmlBody: draft.htmlBody,
    });
    return true;
  } catch {
    openUrl(mailtoUrl(draft));
    return false;
  }
}
