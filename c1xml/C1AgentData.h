#pragma once
// The AgentData and PurveyorData attributes, which a whole check package and
// each of its positions carry under the same names in records of their own.

#include <string>

#include "c1xml/C1Xml.h"

namespace tilvard::c1xml {

// Reads the optional agent attributes below `agentAt` and the purveyor ones
// below `purveyorAt` (both paths end in "<xmlattr>.") into `rec`.
template <class Record>
void readAgentAndPurveyor(const Tree& t, Record& rec, const std::string& agentAt,
                          const std::string& purveyorAt)
{
    readOptional(t, agentAt + "PayingAgentOperation", rec.PayingAgentOperation, parseText);
    readOptional(t, agentAt + "PayingAgentPhone", rec.PayingAgentPhone, parseText);
    readOptional(t, agentAt + "ReceivePaymentsOperatorPhone", rec.ReceivePaymentsOperatorPhone,
                 parseText);
    readOptional(t, agentAt + "MoneyTransferOperatorPhone", rec.MoneyTransferOperatorPhone,
                 parseText);
    readOptional(t, agentAt + "MoneyTransferOperatorName", rec.MoneyTransferOperatorName,
                 parseText);
    readOptional(t, agentAt + "MoneyTransferOperatorAddress", rec.MoneyTransferOperatorAddress,
                 parseText);
    readOptional(t, agentAt + "MoneyTransferOperatorVATIN", rec.MoneyTransferOperatorVATIN,
                 parseText);
    readOptional(t, purveyorAt + "PurveyorPhone", rec.PurveyorPhone, parseText);
    readOptional(t, purveyorAt + "PurveyorName", rec.PurveyorName, parseText);
    readOptional(t, purveyorAt + "PurveyorVATIN", rec.PurveyorVATIN, parseText);
}

} // namespace tilvard::c1xml
