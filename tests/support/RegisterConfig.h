#pragma once
// A register's sections carry every required field; the factory
// configuration leaves the register's own ones out. These fill them, so that a
// store built from the configuration parses back.

#include "config/KkmCfg.h"

namespace google::protobuf {
class Message;
}

namespace tvtest {

// Every required field that is absent gets 0, false or an empty text (an enum
// its default), in nested messages and list items too.
void fillRequired(google::protobuf::Message& message);
// The same for every section of a configuration.
void fillRequired(lumo::trexch::KkmCfg::EcrConfig& cfg);

}  // namespace tvtest
