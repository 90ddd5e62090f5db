#pragma once
// Text form of a configuration section for the log: protobuf text format,
// except that the fields holding passwords, keys, tokens and certificates
// read "***".

#include <string>

namespace google::protobuf {
class Message;
}

namespace lumo::trexch {

std::string cfgPbText(const google::protobuf::Message& msg);

}  // namespace lumo::trexch
