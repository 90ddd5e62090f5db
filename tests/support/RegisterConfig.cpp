/*
 * Walks protobuf messages through reflection and writes neutral values into required fields that
 * are still unset. The configuration overload hands its sections one by one to the message
 * overload, which calls itself for nested messages. Values already present are kept, so a second
 * run changes nothing.
 */
#include "tests/support/RegisterConfig.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace tvtest {

using lumo::trexch::KkmCfg;

void fillRequired(google::protobuf::Message& m)
{
    using google::protobuf::FieldDescriptor;
    const auto* d = m.GetDescriptor();
    const auto* r = m.GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
        const FieldDescriptor* f = d->field(i);
        // Repeated fields come first because HasField may not be called on them. Existing message
        // items are completed in place, and an empty list stays empty.
        if (f->is_repeated()) {
            if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE)
                for (int k = 0; k < r->FieldSize(m, f); ++k)
                    fillRequired(*r->MutableRepeatedMessage(&m, f, k));
            continue;
        }
        if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
            // An optional submessage that is absent is skipped: MutableMessage would create it and
            // so make it present.
            if (f->is_required() || r->HasField(m, f))
                fillRequired(*r->MutableMessage(&m, f));
            continue;
        }
        if (!f->is_required() || r->HasField(m, f))
            continue;
        switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32: r->SetInt32(&m, f, 0); break;
        case FieldDescriptor::CPPTYPE_INT64: r->SetInt64(&m, f, 0); break;
        case FieldDescriptor::CPPTYPE_UINT32: r->SetUInt32(&m, f, 0); break;
        case FieldDescriptor::CPPTYPE_UINT64: r->SetUInt64(&m, f, 0); break;
        case FieldDescriptor::CPPTYPE_DOUBLE: r->SetDouble(&m, f, 0); break;
        case FieldDescriptor::CPPTYPE_FLOAT: r->SetFloat(&m, f, 0); break;
        case FieldDescriptor::CPPTYPE_BOOL: r->SetBool(&m, f, false); break;
        // Zero need not be a declared value of an enum, so the descriptor's default is used.
        case FieldDescriptor::CPPTYPE_ENUM: r->SetEnum(&m, f, f->default_value_enum()); break;
        case FieldDescriptor::CPPTYPE_STRING: r->SetString(&m, f, ""); break;
        default: break;
        }
    }
}

void fillRequired(KkmCfg::EcrConfig& c)
{
    // The sections have different generated types, so they are gathered as base pointers. A
    // section missing from this list would keep its gaps.
    google::protobuf::Message* sections[] = {&c.paramEcr, &c.dateTime, &c.users, &c.options, &c.gprs,
                                             &c.wifi, &c.ofd, &c.fmem, &c.payAgents, &c.textHdr,
                                             &c.textEnd, &c.imageHdr, &c.servers, &c.sbpPay, &c.posPay,
                                             &c.ntp, &c.tlsCert, &c.buyers, &c.egais, &c.confirmSale,
                                             &c.sales};
    for (auto* m : sections)
        fillRequired(*m);
}

}  // namespace tvtest
