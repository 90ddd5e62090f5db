// The compiled descriptors must match the registers' schemas exactly: a name,
// number, label, type or order that differs changes the descriptor's size,
// and the register would read our messages differently.

#include "tests/proto/ProtoTestSupport.h"
#include "velmkkm/protobuffer/ecr_cfg.pb.h"

#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

namespace {

using google::protobuf::FileDescriptor;

// Pins the shape of the four schemas as the generated code registers them. Each row goes through
// three parameterized checks: the serialized size, the package with its imports and counts, and
// the rules that hold for every field. All three get their descriptor from registered(), which
// looks it up in the generated pool by bare file name. The remaining tests look up message types
// and enum values by name and confirm that both command schemas refer to the same PrError_T.
struct SchemaFile {
    const char* name;
    std::size_t descriptorSize;  // serialized FileDescriptorProto, as embedded
    const char* package;
    std::vector<std::string> imports;
    int messageCount;
};

const SchemaFile kSchemaFiles[] = {
    {"ecr_common.proto", 503, "", {}, 5},
    {"ecr_cfg.proto", 12628, "", {"ecr_common.proto"}, 63},
    {"ecr_fr_mode_trv.proto", 7212, "lumo.trexch.fr2", {"ecr_common.proto"}, 34},
    {"ecr_fr3_mode_trv.proto", 12073, "lumo.trexch.fr3", {"ecr_common.proto"}, 61},
};

void PrintTo(const SchemaFile& f, std::ostream* os) { *os << f.name; }

class ProtoSchemaFile : public testing::TestWithParam<SchemaFile> {};

const FileDescriptor* registered(const char* name)
{
    // The result is dropped on purpose: the call ties the generated code into the binary, and
    // without it the lookup below could return null.
    prototest::schemaFiles();
    return google::protobuf::DescriptorPool::generated_pool()->FindFileByName(name);
}

TEST_P(ProtoSchemaFile, DescriptorHasTheRegistersSize)
{
    const FileDescriptor* file = registered(GetParam().name);
    ASSERT_NE(file, nullptr) << "bare file name expected: " << GetParam().name;
    google::protobuf::FileDescriptorProto proto;
    file->CopyTo(&proto);  // leaves json_name out, like the generated code
    EXPECT_EQ(proto.SerializeAsString().size(), GetParam().descriptorSize);
}

TEST_P(ProtoSchemaFile, PackageImportsAndSyntax)
{
    const FileDescriptor* file = registered(GetParam().name);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->package(), GetParam().package);
    // Required labels exist only in proto2, and so does the presence tracking of plain fields that
    // the required-field tests depend on.
    EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO2);
    std::vector<std::string> imports;
    for (int i = 0; i < file->dependency_count(); ++i)
        imports.push_back(file->dependency(i)->name());
    // Imports are compared in the order in which the schema lists them.
    EXPECT_EQ(imports, GetParam().imports);
    EXPECT_EQ(file->message_type_count(), GetParam().messageCount);
    EXPECT_EQ(file->service_count(), 0);
    EXPECT_EQ(file->extension_count(), 0);
}

// Field numbers run from 1 without gaps, nothing nests, nothing has a
// default, and no repeated field is packed: the registers read and write
// one tag per element.
TEST_P(ProtoSchemaFile, FieldsAreDenseFlatAndUnpacked)
{
    const FileDescriptor* file = registered(GetParam().name);
    ASSERT_NE(file, nullptr);
    for (int m = 0; m < file->message_type_count(); ++m) {
        const auto* type = file->message_type(m);
        // A map field would create a nested entry type, so a count of zero rules out maps as well.
        EXPECT_EQ(type->nested_type_count(), 0) << type->full_name();
        EXPECT_EQ(type->oneof_decl_count(), 0) << type->full_name();
        for (int f = 0; f < type->field_count(); ++f) {
            const auto* field = type->field(f);
            // f follows the order of declaration, so this also ties that order to the numbers: the
            // third field, f = 2, must have number 3.
            EXPECT_EQ(field->number(), f + 1) << field->full_name();
            EXPECT_FALSE(field->has_default_value()) << field->full_name();
            // Packing would change the bytes: the list 1, 2, 3 in field 9 is 48 01 48 02 48 03
            // unpacked, but 4a 03 01 02 03 packed.
            EXPECT_FALSE(field->is_packed()) << field->full_name();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ProtoSchemaFile, testing::ValuesIn(kSchemaFiles),
                         [](const auto& info) {
                             // Test names may not contain a dot, so "ecr_cfg.proto" becomes
                             // "ecr_cfg".
                             std::string n = info.param.name;
                             return n.substr(0, n.find('.'));
                         });

TEST(ProtoSchemaNames, CommandClassesLiveInTheirPackages)
{
    // Both packages have a PrAnswShiftOpen, and the differing field counts show that the full name
    // picks the right one.
    EXPECT_EQ(prototest::newMessage("lumo.trexch.fr2.PrAnswShiftOpen")->GetDescriptor()->field_count(), 11);
    EXPECT_EQ(prototest::newMessage("lumo.trexch.fr3.PrAnswShiftOpen")->GetDescriptor()->field_count(), 5);
    EXPECT_EQ(prototest::newMessage("PrError_T")->GetDescriptor()->full_name(), "PrError_T");
}

TEST(ProtoSchemaNames, CommandSchemasShareTheCommonTypes)
{
    // The temporary message is gone after this statement, but its descriptor belongs to the pool,
    // so the pointer stays valid.
    const auto* fr2 = prototest::newMessage("lumo.trexch.fr2.PrAnswCommon")->GetDescriptor();
    const auto* fr3 = prototest::newMessage("lumo.trexch.fr3.PrAnswCommon")->GetDescriptor();
    // A pool holds one descriptor per type, so equal pointers mean that the imported type itself
    // is used and not a look-alike copy.
    EXPECT_EQ(fr2->FindFieldByName("Err")->message_type(), PrError_T::descriptor());
    EXPECT_EQ(fr3->FindFieldByName("Err")->message_type(), PrError_T::descriptor());
}

TEST(ProtoConfigEnums, ValuesReadBackByNameAndNumber)
{
    struct Case {
        const google::protobuf::EnumDescriptor* type;
        const char* name;
        int number;
    };
    const Case cases[] = {
        {PR_ENUM_TYPE_ROUND_T_descriptor(), "MATH", 0},
        {PR_ENUM_TYPE_ROUND_T_descriptor(), "LESS", 1},
        {PR_ENUM_TYPE_ROUND_T_descriptor(), "LARGE", 2},
        {PR_ENUM_TYPE_ROUND_T_descriptor(), "BANK", 3},
        {PR_ENUM_TYPE_OPTION_T_descriptor(), "NUMBER", 0},
        {PR_ENUM_TYPE_OPTION_T_descriptor(), "STRING", 1},
        {PR_ENUM_TYPE_OPTION_T_descriptor(), "ENUM", 2},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.type->FindValueByName(c.name), nullptr) << c.name;
        EXPECT_EQ(c.type->FindValueByName(c.name)->number(), c.number) << c.name;
        EXPECT_EQ(c.type->FindValueByNumber(c.number)->name(), c.name);
    }
    // The table lists four and three names, so these counts make a newly added enum value fail the
    // test.
    EXPECT_EQ(PR_ENUM_TYPE_ROUND_T_descriptor()->value_count(), 4);
    EXPECT_EQ(PR_ENUM_TYPE_OPTION_T_descriptor()->value_count(), 3);
    // The configuration schema has no package, so its enum constants are plain global names.
    EXPECT_EQ(BANK, 3);
    EXPECT_EQ(ENUM, 2);
}

}  // namespace
