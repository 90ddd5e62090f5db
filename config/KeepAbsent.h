#pragma once
// The settings JSON writes every member of a section, and gives a field the
// register does not hold the value that stands for "absent". Read back, such
// a member would become a present field, and a section written unchanged
// would no longer be the register's own bytes. This puts those fields back.

namespace google::protobuf {
class Message;
}

namespace lumo::trexch {

// Clears every optional field of `written` that `read` does not hold and that
// `written` holds with the value the JSON gives an absent field: the value of
// `absent` (the read section written as JSON and read back) where it holds the
// field, else the field's default. Nested messages too; list items pair by
// position. All three messages must be of the same type.
void keepAbsentDefaults(const google::protobuf::Message& read, const google::protobuf::Message& absent,
                        google::protobuf::Message& written);

}  // namespace lumo::trexch
