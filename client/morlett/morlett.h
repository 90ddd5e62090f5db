/* The C API of libtilvard64: plain C functions named morlett_ that drive a
 * cash register through the tilvard service. Every function returns a signed
 * 32-bit result: 0 success, 2005 a missing or invalid argument (nothing
 * sent), 2007 a service host that cannot be resolved, 2000 to 2004 a
 * client-side failure of the exchange, any other value the service's
 * "result" for the request that failed; a failed exchange leaves that
 * request's description in the connection record's error buffer.
 *
 * The records below are part of the library's binary interface: fields in
 * the order given, natural alignment. Texts are NUL-terminated UTF-8. Texts
 * that the library allocates for the application (the session key, the heap
 * texts of morlett_commoninfo and morlett_reginfo) are released only by the
 * library's functions named for them. */
#ifndef TILVARD_MORLETT_H
#define TILVARD_MORLETT_H

#include <stdint.h>

#if defined(__GNUC__)
#define TV_MORLETT_EXPORT __attribute__((visibility("default")))
#else
#define TV_MORLETT_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define MORLETT_IP_SIZE 46
#define MORLETT_AGENT_MARKER 0x3cc60d49u
#define MORLETT_GOODS_MARKER 0x50565717u
#define MORLETT_PRODUCT_NAME_SIZE 256

/* The connection record: the application fills it and keeps it; the library
 * writes only error_buffer and resolved_ip. */
typedef struct morlett_conn {
    const char* host;           /* read only while resolved_ip holds no address literal */
    const char* devicePassword; /* "connectionPassword" of every "OpenSession" */
    const char* login;
    const char* password;
    char* error_buffer;         /* error text of a failed call; extension blocks in */
    uint64_t error_buffer_size;
    uint32_t timeout_ms;        /* reply time-out; bits 16..31 also set the connect time-out */
    uint16_t port;              /* the service's command port */
    char resolved_ip[MORLETT_IP_SIZE]; /* cache of the host's address; empty before the first call */
} morlett_conn;

typedef struct morlett_datetime {
    uint16_t second;
    uint16_t minute;
    uint16_t hour;
    uint16_t day;
    uint16_t month; /* 1-12 */
    uint16_t year;  /* four digits */
} morlett_datetime;

typedef struct morlett_commoninfo {
    morlett_datetime dateTime;
    morlett_datetime programDate;
    char* model;       /* heap */
    char* programVer;  /* heap */
    char* protocolVer; /* heap */
    char* crc;         /* heap */
    uint16_t* cpl;     /* heap; null when cplCount is 0 */
    uint64_t cplCount;
    int64_t maxGoodsSum;
    int64_t maxCheckSum;
    int32_t maxGoodsQty;
    uint32_t dpl;
    char fnNum[17];
    char mac[18];
    char kktNum[21];
    uint8_t reserved[24];
} morlett_commoninfo;

/* Counter pairs in this order: check0..check5, bring, withdraw. */
typedef struct morlett_status {
    morlett_datetime dateTime;
    morlett_datetime shiftLastOpen;
    morlett_datetime lastDocDateTime;
    morlett_datetime firstUnsentDateTime;
    int64_t sums[8];
    int64_t checkSum;
    uint64_t shiftCash;
    int32_t counts[8];
    int32_t checkNum;
    int32_t goodsQty;
    int32_t shiftNum;
    int32_t lastDocNum;
    int32_t unsignedDocsQty;
    int32_t firstUnsentNum;
    uint8_t shiftIsOpen;
    uint8_t checkIsOpen;
    uint8_t fnStatus;
    uint8_t is24Expired;
} morlett_status;

typedef struct morlett_regparams {
    morlett_datetime dateTime;
    const char* reserved;
    const char* ofdUrl;
    const char* ofdName;
    const char* ownerName;
    const char* address;
    const char* location;
    uint16_t ofdPort;
    uint8_t encryptData;
    uint8_t offline;
    uint8_t forService;
    uint8_t reserved2;
    uint8_t ASBSO;
    uint8_t taxSystems; /* bit n: tax-system code n (0..5) */
    char ofdInn[13];
    char regNum[21];
    char ownerInn[13];
} morlett_regparams;

typedef struct morlett_reginfo {
    morlett_datetime dateTime;
    char* ofdUrl; /* heap */
    uint16_t ofdPort;
    uint16_t reason;
    uint8_t isRegistered;
    uint8_t encryptData;
    uint8_t offline;
    uint8_t forService;
    uint8_t ASBSO;
    uint8_t taxSystems;
    char ofdInn[13];
    char ownerInn[13];
    char regNum[21];
} morlett_reginfo;

/* The agent block, written by the application at the start of error_buffer
 * before morlett_opencheck (1108 bytes). Phone fields hold texts separated
 * by ';'. */
typedef struct morlett_agent_info {
    uint32_t marker; /* MORLETT_AGENT_MARKER */
    uint8_t agentType; /* 1..7; "code" is agentType - 1 */
    char payingOp[49];
    char payingPhone[96];
    char transfName[129];
    char transfINN[13];
    char transfAddress[513];
    char transfPhone[96];
    char operatorPhone[96];
    char supplierPhone[96];
    char supplierINN[13];
    uint8_t unused[2];
} morlett_agent_info;

/* The goods block, written at the start of error_buffer before
 * morlett_addgoods (8 bytes). */
typedef struct morlett_good_info {
    uint32_t marker; /* MORLETT_GOODS_MARKER */
    uint8_t productTypeCode;
    uint8_t unused[3];
} morlett_good_info;

typedef struct morlett_goods {
    uint32_t productID;
    uint32_t qty;      /* times 10 when section is above 255 */
    uint32_t section;  /* low 8 bits sent */
    uint32_t price;
    int32_t extraValue; /* discount or markup; 0: none */
    uint8_t taxCode;
    uint8_t extraType;
    uint8_t paymentFormCode; /* 0: not sent */
    char nomenclatureCode[98];
    char productName[MORLETT_PRODUCT_NAME_SIZE];
} morlett_goods;

typedef struct morlett_goods_result {
    int64_t taxSum;
    int64_t extraSum;
    int64_t goodsSum;
    int64_t checkSum;
    int32_t shiftNum;
    int32_t checkNum;
    int32_t goodsNum;
} morlett_goods_result;

typedef struct morlett_check_result {
    int32_t shiftNum;
    int32_t checkNum;
    int32_t fiscalDocNum;
    uint32_t roundingSum; /* in: the rounding sum; out: the change */
    char fiscalSign[21];
    char checkUrl[256];
} morlett_check_result;

typedef struct morlett_settlements_result {
    int32_t fiscalDocNum;
    char fnNum[17];
    char fiscalSign[21];
} morlett_settlements_result;

typedef struct morlett_check_status {
    int32_t statusCode;
    int32_t shiftNum;
    int32_t checkNum;
    int32_t fiscalDocNum;
    int64_t changeSum;
    int64_t checkSum;
    morlett_datetime dateTime;
    char fiscalSign[21];
    char checkUrl[201];
} morlett_check_status;

/* Sessions. */
TV_MORLETT_EXPORT int morlett_open(morlett_conn* conn);
TV_MORLETT_EXPORT int morlett_opensession(morlett_conn* conn, char** sessionKey);
TV_MORLETT_EXPORT int morlett_closesession(morlett_conn* conn, char** sessionKey);

/* Information, status, registration, clock (each in a session of its own). */
TV_MORLETT_EXPORT int morlett_getcommon_info(morlett_conn* conn, morlett_commoninfo* info);
TV_MORLETT_EXPORT int morlett_free_commoninfo(morlett_commoninfo* info);
TV_MORLETT_EXPORT int morlett_getstatus(morlett_conn* conn, morlett_status* status);
TV_MORLETT_EXPORT int morlett_registerkkt(morlett_conn* conn, const morlett_regparams* params);
TV_MORLETT_EXPORT int morlett_re_registerkkt(morlett_conn* conn, const morlett_regparams* params, uint8_t reason);
TV_MORLETT_EXPORT int morlett_get_reginfo(morlett_conn* conn, morlett_reginfo* info);
TV_MORLETT_EXPORT int morlett_free_reginfo(morlett_reginfo* info);
TV_MORLETT_EXPORT int morlett_getdatetime(morlett_conn* conn, morlett_datetime* dateTime);
TV_MORLETT_EXPORT int morlett_setdatetime(morlett_conn* conn, const morlett_datetime* dateTime);

/* Cash, shifts, drawer. */
TV_MORLETT_EXPORT int morlett_bringmoney(morlett_conn* conn, uint32_t cash);
TV_MORLETT_EXPORT int morlett_withdrawmoney(morlett_conn* conn, uint32_t cash);
TV_MORLETT_EXPORT int morlett_openshift(morlett_conn* conn, int32_t* shiftNum);
TV_MORLETT_EXPORT int morlett_closeshift(morlett_conn* conn, int32_t* shiftNum);
TV_MORLETT_EXPORT int morlett_openbox(morlett_conn* conn, const char* sessionKey);

/* Receipts (in a session of morlett_opensession). numbers[0] receives the
 * shift number, numbers[1] the receipt number. */
TV_MORLETT_EXPORT int morlett_set_value(const char* key, const char* value);
TV_MORLETT_EXPORT int morlett_opencheck(morlett_conn* conn, const char* sessionKey, uint8_t checkType,
                                        uint8_t taxSystem, uint8_t correctionType, const char* causeName,
                                        const morlett_datetime* causeDocDate, const char* causeDocNum,
                                        int32_t* numbers);
TV_MORLETT_EXPORT int morlett_addgoods(morlett_conn* conn, const char* sessionKey, const morlett_goods* goods,
                                       morlett_goods_result* result);
TV_MORLETT_EXPORT int morlett_resetcheck(morlett_conn* conn, const char* sessionKey);
TV_MORLETT_EXPORT int morlett_repeatprint(morlett_conn* conn, const char* sessionKey);
TV_MORLETT_EXPORT int morlett_closecheck(morlett_conn* conn, const char* sessionKey, const char* sendCheckTo,
                                         int64_t cash, int64_t ecash, int64_t prepayment, int64_t credit,
                                         int64_t consideration, const char* addInfo,
                                         morlett_check_result* result);

/* Printing (in a session), reports, settlements, receipt status, log. */
TV_MORLETT_EXPORT int morlett_print_qrcode(morlett_conn* conn, const char* sessionKey, const char* text,
                                           int8_t scale);
TV_MORLETT_EXPORT int morlett_print_str(morlett_conn* conn, const char* sessionKey, const char* str,
                                        uint8_t forcePrint);
TV_MORLETT_EXPORT int morlett_print_control(morlett_conn* conn, const char* sessionKey, const char* line,
                                            uint8_t forcePrint);
TV_MORLETT_EXPORT int morlett_printegaisslip(morlett_conn* conn, const char* sessionKey, uint32_t shiftNum,
                                             uint32_t checkNum, const char* kpp, const char* url,
                                             const char* sign, int8_t scale);
TV_MORLETT_EXPORT int morlett_print_report(morlett_conn* conn, uint32_t reportCode);
TV_MORLETT_EXPORT int morlett_beep(morlett_conn* conn, int32_t playingTime, int32_t silenceTime,
                                   int32_t repeatCount);
TV_MORLETT_EXPORT int morlett_status_of_settlements(morlett_conn* conn, morlett_settlements_result* result);
TV_MORLETT_EXPORT int morlett_get_check_status(morlett_conn* conn, const char* checkId, int32_t checkCount,
                                               morlett_check_status* status);
TV_MORLETT_EXPORT int morlett_set_debug(int32_t flag);
TV_MORLETT_EXPORT int morlett_set_logfile(const char* path);

#ifdef __cplusplus
}
#endif

#endif
