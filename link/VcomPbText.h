#pragma once
// Text form of a protobuf message for the log, with secrets masked: the
// fields that carry passwords, keys, tokens and certificates read "***".

#include <string>

namespace google::protobuf {
class Message;
}

namespace lumo::trexch {

std::string vcom_pb_text(const google::protobuf::Message& msg);

}  // namespace lumo::trexch
