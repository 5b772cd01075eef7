#pragma once

#include "fake_service/dev_user_routes.h"

namespace vellorand::fake_service {

// The cloud sync endpoints of the dev service, with the cloud copy kept in memory for the life of the
// server:
//
//   POST   /sync/push     {"id", "content", "metadata", "retention_days", ...}: stores the item, or
//                         replaces the one of that id (created_at now, expires_at retention_days later,
//                         source device from `x-device-id`)
//   GET    /sync/list     the items in the order they were first stored; ?since_date= keeps those
//                         created after it
//   GET    /sync/devices  every device seen on a sync request (its device headers), with the first and
//                         last times it was seen
//   DELETE /sync/{id}     one item (404 when unknown)
//   DELETE /sync          every item: {"deleted": n}
void install_dev_sync_routes(const AddRoute& add);

}  // namespace vellorand::fake_service
