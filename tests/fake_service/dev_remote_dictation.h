#pragma once

#include "fake_service/dev_user_routes.h"

namespace vellorand::fake_service {

// The mobile dictation side of the dev service, so that the default run's listener connects and a person
// can dictate "from the phone" in a second page:
//
//   POST /remote-dictations/listener-ticket     a listener ticket, good for one connection
//   GET  /remote-dictations/listen?ticket&device_id
//                                               the listener's WebSocket (101; 400 without a device id,
//                                               401 without a ticket issued here)
//   GET  /remote-dictations/phone               a page standing in for the phone app
//   POST /remote-dictations/phone/send {"text"} sends the text to every open listener as a
//                                               "final_text_ready" frame: {"sent": n}
//
// What the listeners send (presence, claims, acknowledgements) is printed on standard error.
void install_dev_remote_dictation(FakeService& service, const AddRoute& add);

}  // namespace vellorand::fake_service
