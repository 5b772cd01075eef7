import { describe, expect, it } from 'vitest';
import { installFakeBridge } from '../../test/fakeBridge';
import { record } from '../../test/historyRows';
import { deleteRows, sendByEmail, type DeleteScope } from './historyActions';

const rows = [
  record({ id: 1 }),
  record({ id: 2, sync_id: 'dictation-2', sync_status: 'error' }),
  record({ id: 3, sync_id: 'cloud-3', sync_status: 'cloud', sync_source_device_id: 'dev-b' }),
];

describe('deletion', () => {
  it.each<[string, DeleteScope, boolean, string[], number[], number[]]>([
    ['everywhere', 'everywhere', true, ['cloud-3'], [1, 2, 3], []],
    ['everywhere, the cloud deletion failing: that row stays', 'everywhere', false, ['cloud-3'], [1, 2], [3]],
    ['on this computer only: the cloud is left alone', 'local', false, [], [1, 2, 3], []],
  ])('%s', async (_name, scope, cloudOk, cloudCalls, deleted, failed) => {
    const fake = installFakeBridge('main', {
      sync_delete_cloud_item: () => {
        if (!cloudOk)
          throw JSON.stringify({ message: 'down', status: 503, type: 'backend_response', request_id: null });
        return null;
      },
      history_delete_records: () => null,
    });
    const outcome = await deleteRows(rows, scope);
    expect(fake.callsOf('sync_delete_cloud_item').map((a) => a.itemId)).toEqual(cloudCalls);
    expect(fake.callsOf('history_delete_records')).toEqual([{ ids: deleted, confirmed: true }]);
    expect(outcome).toMatchObject({ deletedIds: deleted, cloudFailedIds: failed, localError: null });
    expect(outcome.cloudError !== null).toBe(!cloudOk && cloudCalls.length > 0);
  });

  it('calls nothing locally when every cloud deletion failed, and reports a local failure', async () => {
    const fake = installFakeBridge('main', {});
    const onlyCloud = await deleteRows([rows[2]], 'everywhere');
    expect(onlyCloud).toMatchObject({ deletedIds: [], cloudFailedIds: [3] });
    expect(fake.callsOf('history_delete_records')).toHaveLength(0);

    const local = await deleteRows([rows[0]], 'local');
    expect(local).toMatchObject({ deletedIds: [], cloudFailedIds: [] });
    expect(local.localError).not.toBeNull();
  });
});

describe('e-mail', () => {
  const draft = { subject: 'Vellorand - Document juridique', plainText: 'Acte', htmlBody: '<p>Acte</p>' };

  it('composes through the back-end', async () => {
    const fake = installFakeBridge('main', { compose_report_email: () => null });
    const opened: string[] = [];
    await expect(sendByEmail(draft, (url) => opened.push(url))).resolves.toBe(true);
    expect(fake.callsOf('compose_report_email')).toEqual([draft]);
    expect(opened).toEqual([]);
  });

  it('falls back to a mail link when the back-end cannot', async () => {
    installFakeBridge('main', {});
    const opened: string[] = [];
    await expect(sendByEmail(draft, (url) => opened.push(url))).resolves.toBe(false);
    expect(opened).toEqual(['mailto:?subject=Vellorand%20-%20Document%20juridique&body=Acte']);
  });
});
