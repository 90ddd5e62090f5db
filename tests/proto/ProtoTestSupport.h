#pragma once
// Reflection helpers for the schema tests: find a message type of the four
// device-protocol schemas by its full name, fill its required fields with
// sample values, and set or clear a field by a dotted path.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <memory>
#include <string>
#include <vector>

namespace prototest {

// The four schema files, in the order they are compiled. Naming one class of
// each file here also pulls the file's generated code into the test binary,
// so its descriptor is registered with the generated pool.
std::vector<const google::protobuf::FileDescriptor*> schemaFiles();

// A new, empty message of the given full name ("PrError_T",
// "lumo.trexch.fr3.PrAnswShiftOpen"); fails the test when unknown.
std::unique_ptr<google::protobuf::Message> newMessage(const std::string& fullName);

// Sets every required field, recursively for required embedded messages,
// to a sample value (numbers 1, true, text "x", the first enum value).
void fillRequired(google::protobuf::Message& msg);

// Sets the field at a dotted path ("ShiftOpenResult.FFDNum"). Embedded
// messages along the way are created; an embedded message at the end is
// created and its required fields filled; a repeated field gains one element.
void setPath(google::protobuf::Message& msg, const std::string& path);

// Clears the field at a dotted path; embedded messages along the way are
// created if missing.
void clearPath(google::protobuf::Message& msg, const std::string& path);

// Names of the required fields of a message type, in field order.
std::vector<std::string> requiredFieldNames(const google::protobuf::Descriptor* type);

// Serializes without the required-field check (the test builds incomplete
// messages on purpose) and parses the bytes into a fresh message of the
// same type with the check; the library's complaint about missing fields is
// silenced.
bool reparses(const google::protobuf::Message& msg);

// "08 ff 01" -> bytes; and back.
std::string fromHex(const std::string& hex);
std::string toHex(const std::string& bytes);

}  // namespace prototest
