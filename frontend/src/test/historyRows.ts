import type { HistoryRecord } from '../ipc';

/** A history row as the back-end lists it, with the fields a test cares about. */
export function record(fields: Partial<HistoryRecord> & { id: number }): HistoryRecord {
  return {
    timestamp: '2026-12-14 10:00:00',
    audio_path: null,
    duration_seconds: null,
    profile_id: null,
    transcription_latency_seconds: null,
    transcribed_text: null,
    report_markdown: null,
    report_plain_text: null,
    report_html: null,
    artifact_type: null,
    report_type: null,
    expected_transcription: null,
    stt_model_used: null,
    windows_username: null,
    primary_stt_text: null,
    secondary_stt_text: null,
    sync_id: null,
    sync_status: 'local',
    sync_expires_at: null,
    sync_source_device_id: null,
    sync_has_audio: null,
    transcription_status: 'completed',
    transcription_error: null,
    ...fields,
  };
}
