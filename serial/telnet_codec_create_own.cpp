#include "serial/telnet_codec.h"

// No libtelnet is packaged for this platform; our own codec takes its place.

namespace ravik::serial {

std::unique_ptr<TelnetCodec> TelnetCodec::Create(Handler& handler) { return MakeOwnTelnetCodec(handler); }

}  // namespace ravik::serial
