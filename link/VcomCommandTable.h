/*
 * Two X-macro lists hold the commands as plain data: the user passes the name of a five-argument
 * macro and gets one expansion per row, in code order, with no separator between rows. Nothing is
 * declared until then, so the message names are looked up in the scope where a list is expanded.
 * Several rows share a message type, such as PrCmdCommonSession or PrAnswCommon, so the code, not
 * the type, tells operations apart. Each list is one logical line: a // remark placed between rows
 * would swallow every row after it.
 */
#pragma once
// The fiscal command table of the Vcom family. One row per operation: the
// command code (the `cmd` of the request transfer and of its answer), the
// operation name, the request and answer messages of the generation's
// package, and the answer time-out in production milliseconds. The request
// and answer pipes of both generations are generated from these rows, so
// each code, message type and time-out is written exactly once.
//
// X(code, Operation, Request, Answer, answer time-out ms)

#define TV_VCOM_FR2_COMMANDS(X)                                                   \
    X(101, SessionOpen, PrCmdSessionOpen, PrAnswSessionOpen, 20000)               \
    X(102, SessionClose, PrCmdCommonSession, PrAnswCommon, 20000)                 \
    X(103, ShiftOpen, PrCmdShiftOpen, PrAnswShiftOpen, 20000)                     \
    X(104, ShiftClose, PrCmdShiftClose, PrAnswShiftClose, 40000)                  \
    X(105, TicketOpen, PrCmdTicketOpen, PrAnswTicketOpen, 20000)                  \
    X(106, TicketOper, PrCmdTicketOper, PrAnswTicketOper, 20000)                  \
    X(107, TicketClose, PrCmdTicketClose, PrAnswTicketClose, 40000)               \
    X(108, TicketReset, PrCmdCommonSession, PrAnswCommon, 20000)                  \
    X(109, GetTableParamKKT, PrCmdCommonSession, PrAnswGetTableParamKKT, 20000)   \
    X(110, GetStatusKKT, PrCmdCommonSession, PrAnswGetStatusKKT, 20000)           \
    X(111, RepCurStatOfSettl, PrCmdCommonSessionParam, PrAnswRepCurStatOfSettl, 20000) \
    X(112, CashInOutcome, PrCmdCashInOutcome, PrAnswCashInOutcome, 20000)         \
    X(113, PrintTextString, PrCmdPrintTextString, PrAnswCommon, 20000)            \
    X(114, PrintBarcode, PrCmdPrintBarcode, PrAnswCommon, 20000)                  \
    X(115, GetLineLength, PrCmdCommonSession, PrAnswGetLineLength, 20000)         \
    X(116, PrintXReport, PrCmdPrintXReport, PrAnswCommon, 180000)                 \
    X(117, PrintFDCopy, PrCmdPrintFDCopy, PrAnswCommon, 20000)

// Rows 101 to 117 keep the codes and operation names of the fr2 list, but three of them differ:
// ShiftOpen waits 120000 ms instead of 20000, ShiftClose 120000 instead of 40000, and
// RepCurStatOfSettl has its own request message in place of PrCmdCommonSessionParam. A change
// meant for both generations has to be made in both lists. Rows 118 to 127 have no fr2
// counterpart. A new row needs a code not yet used in its list, because VcomAnswerStore files
// answers by code, and the former last row then needs a trailing backslash.
#define TV_VCOM_FR3_COMMANDS(X)                                                   \
    X(101, SessionOpen, PrCmdSessionOpen, PrAnswSessionOpen, 20000)               \
    X(102, SessionClose, PrCmdCommonSession, PrAnswCommon, 20000)                 \
    X(103, ShiftOpen, PrCmdShiftOpen, PrAnswShiftOpen, 120000)                    \
    X(104, ShiftClose, PrCmdShiftClose, PrAnswShiftClose, 120000)                 \
    X(105, TicketOpen, PrCmdTicketOpen, PrAnswTicketOpen, 20000)                  \
    X(106, TicketOper, PrCmdTicketOper, PrAnswTicketOper, 20000)                  \
    X(107, TicketClose, PrCmdTicketClose, PrAnswTicketClose, 40000)               \
    X(108, TicketReset, PrCmdCommonSession, PrAnswCommon, 20000)                  \
    X(109, GetTableParamKKT, PrCmdCommonSession, PrAnswGetTableParamKKT, 20000)   \
    X(110, GetStatusKKT, PrCmdCommonSession, PrAnswGetStatusKKT, 20000)           \
    X(111, RepCurStatOfSettl, PrCmdRepCurStatOfSettl, PrAnswRepCurStatOfSettl, 20000) \
    X(112, CashInOutcome, PrCmdCashInOutcome, PrAnswCashInOutcome, 20000)         \
    X(113, PrintTextString, PrCmdPrintTextString, PrAnswCommon, 20000)            \
    X(114, PrintBarcode, PrCmdPrintBarcode, PrAnswCommon, 20000)                  \
    X(115, GetLineLength, PrCmdCommonSession, PrAnswGetLineLength, 20000)         \
    X(116, PrintXReport, PrCmdPrintXReport, PrAnswCommon, 180000)                 \
    X(117, PrintFDCopy, PrCmdPrintFDCopy, PrAnswCommon, 20000)                    \
    X(118, CheckMarkingCode, PrCmdCheckMarkingCode, PrAnswCheckMarkingCode, 20000) \
    X(119, GetMarkingCodeCheckResult, PrCmdCommonSession, PrAnswGetMarkingCodeCheckResult, 20000) \
    X(120, AbortMarkingCodeChecking, PrCmdCommonSession, PrAnswCommon, 20000)     \
    X(121, AcceptMarkingCode, PrCmdCommonSession, PrAnswAcceptMarkingCode, 20000) \
    X(122, RejectMarkingCode, PrCmdCommonSession, PrAnswCommon, 20000)            \
    X(123, ClearMarkingCodeValidationTable, PrCmdCommonSession, PrAnswCommon, 20000) \
    X(124, SetChallenge, PrCmdSetChallenge, PrAnswSetChallenge, 20000)            \
    X(125, CheckChallenge, PrCmdCheckChallenge, PrAnswCheckChallenge, 20000)      \
    X(126, SetDkMsg, PrCmdSetDkMsg, PrAnswSetDkMsg, 20000)                        \
    X(127, GetDkMsg, PrCmdGetDkMsg, PrAnswGetDkMsg, 20000)
