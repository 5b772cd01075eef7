// The bug-report form's data: attachments made from pasted or dropped images, the selection of
// history rows, and the command's input.
import type { BugReportImage, BugReportInput } from '../../ipc';

export const TITLE_MAX_LENGTH = 120;
export const OFFERED_ROWS = 50;

export interface Attachment extends BugReportImage {
  id: string;
  /** An object URL for the thumbnail, released when the dialog closes. */
  previewUrl: string | null;
}

/** Selected row id → whether its audio goes into the report. */
export type Selection = ReadonlyMap<number, boolean>;

/** The picture formats a report takes, as the hint names them. */
export const IMAGE_FORMATS: readonly { type: string; name: string }[] = [
  { type: 'image/png', name: 'PNG' },
  { type: 'image/jpeg', name: 'JPEG' },
  { type: 'image/gif', name: 'GIF' },
  { type: 'image/webp', name: 'WebP' },
  { type: 'image/bmp', name: 'BMP' },
];

/** The images among pasted or dropped files; anything else is left alone. */
export function imageFiles(files: Iterable<File>): File[] {
  return Array.from(files).filter((file) => IMAGE_FORMATS.some((format) => format.type === file.type));
}

/** A file's own name, else "screenshot-" + the time in ms + "-" + its position from 1 + ".png". */
export function attachmentName(file: Pick<File, 'name'>, nowMs: number, position: number): string {
  return file.name.trim() !== '' ? file.name : `screenshot-${nowMs}-${position}.png`;
}

export function toBase64(bytes: Uint8Array): string {
  let binary = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  }
  return btoa(binary);
}

/** Reads the images as attachments, numbered after the `existing` ones. */
export async function readAttachments(
  files: readonly File[],
  existing: number,
  nowMs: number,
  preview: (file: File) => string | null,
): Promise<Attachment[]> {
  return Promise.all(
    files.map(async (file, i) => ({
      id: `${nowMs}-${existing + i + 1}`,
      filename: attachmentName(file, nowMs, existing + i + 1),
      mimeType: file.type || 'image/png',
      sizeBytes: file.size,
      bytesBase64: toBase64(new Uint8Array(await file.arrayBuffer())),
      previewUrl: preview(file),
    })),
  );
}

/** Selecting a row includes no audio at first; unselecting it drops that choice. */
export function toggleRow(selection: Selection, id: number): Selection {
  const next = new Map(selection);
  if (next.has(id)) next.delete(id);
  else next.set(id, false);
  return next;
}

export function canSend(title: string, description: string): boolean {
  return title.trim() !== '' && description.trim() !== '';
}

export function bundleInput(
  form: { title: string; description: string; selection: Selection; attachments: readonly Attachment[] },
  locale: string,
): BugReportInput {
  return {
    title: form.title.trim(),
    description: form.description.trim(),
    locale,
    selectedTranscriptions: Array.from(form.selection, ([id, includeAudio]) => ({ id, includeAudio })),
    clipboardImages: form.attachments.map(({ filename, mimeType, bytesBase64, sizeBytes }) => ({
      filename,
      mimeType,
      bytesBase64,
      sizeBytes,
    })),
  };
}
