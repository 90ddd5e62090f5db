/*
 * Carries one command to a decoded answer over a port that two sides share. Exchange takes the
 * port, applies any deadline, sends the frame through WriteAll and reads with readAnswer until a
 * checked frame arrives; ParseAnswer then picks the identity, TLV or OFD message decoder by
 * command code. One buffer carries the request out and the answer in, so the request bytes do not
 * survive. The deadline and read-back mode are engine state set by scope objects beforehand, and
 * they change how long Exchange waits and which frames it accepts.
 */
#include "devices/fr/TrExch.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/Encoding.h"
#include "common/Logger.h"

namespace lumo::trexch {
namespace {

// Texts of the engine's result codes: its own and the port's failures, the
// register's and the fiscal drive's codes.
const std::map<int, std::string>& resultTexts()
{
    // Negative keys are failures found on this side of the line and positive keys are codes taken
    // from the answer header, so the two ranges must stay apart. A key entered twice would lose
    // one of its texts without any error.
    static const std::map<int, std::string> table = {
    {0, "Успешное выполнение команды."},
    {-1, "Не удалось записать в порт все что хотелось."},
    {-2, "Произошла ошибка чтения."},
    {-3, "Не получен пакет минимально-требуемой длины."},
    {-4, "Не хватило размера буфера при общении с ФР."},
    {-5, "Ответ пришел с другой командой."},
    {-6, "Таймаут при чтении."},
    {-7, "Неверные аргументы вызова функции."},
    {-8, "Таймаут при записи."},
    {-9, "Ошибка чтения статуса ФР по USB."},
    {-10, "Ошибка получения длины ответа."},
    {-50, "Операция была прервана другим потоком."},
    {-51, "Занято другим потоком"},
    {-102, "Полученный тип TLV структуры не соответствует ожидаемому."},
    {-103, "Полученная длина данных TLV структуры не соответствует ожидаемой."},
    {-104, "Нет данных."},
    {-105, "Возникло исключение в момент разбора TLV."},
    {-106, "Длина полученных данных меньше ожидаемой."},
    {-107, "Тег TLV структуры не соответствует ожидаемому."},
    {1, "Ошибка в данных энергонезависимой памяти. Блокировка выполнения команды."},
    {2, "Ошибка чтения flash памяти."},
    {3, "Ошибка записи flash памяти."},
    {4, "Оформление документа прервано по окончанию времени ожидания готовности принтера."},
    {5, "Вывод прерван по окончанию времени ожидания готовности дисплея."},
    {6, "Текущее состояние ККТ не позволяет выполнить операцию."},
    {7, "Выполняется тестирование оборудования ККТ. Блокировка выполнения команды."},
    {8, "Дата меньше последней даты, зарегистрированной в ФН. Необходимо выполнить команду программирования даты."},
    {9, "Расхождение текущей даты и даты последнего документа в ФН больше запрограммированного значения. Необходимо выполнить команду программирования даты."},
    {10, "Операция прервана пользователем."},
    {11, "ККТ не зарегистрирована."},
    {12, "Нет сообщений для сервера ОФД."},
    {13, "Переполнение приёмного буфера."},
    {14, "Неверная контрольная сумма команды."},
    {15, "Нет такой команды."},
    {16, "Неверный формат команды."},
    {17, "Неверный формат поля команды."},
    {18, "Обязательное поле команды имеет нулевую длину."},
    {19, "Превышена длина поля команды."},
    {20, "Значение поля команды вне допустимого диапазона."},
    {21, "Дублирование реквизитов документа."},
    {22, "Нет данных FLASH памяти"},
    {23, "Ошибка записи FLASH памяти"},
    {24, "Недостаточно памяти ОЗУ"},
    {25, "Ошибка ввода регистрационных данных (ИНН, РН ККТ, ЗН ККТ)"},
    {26, "Ошибка использования реквизита “Признак способа расчёта”"},
    {27, "Ограничение количества товаров с кодом товарной номенклатуры в автономном режиме (не более 10)."},
    {28, "Ошибка использования реквизита “Признак предмета расчёта”"},
    {29, "Фискальный режим закрыт. Выполнение команды невозможно"},
    {30, "Смена открыта"},
    {31, "Смена не открыта"},
    {32, "Есть сообщения для сервера ОФД"},
    {66, "Переполнение счётчика стоимости товара"},
    {80, "Переполнение счётчика итоговой суммы в чеке при добавлении."},
    {81, "Переполнение счётчика итоговой суммы в чеке при вычитании."},
    {82, "Переполнение счётчика итоговой суммы в чеке при вычислении надбавки."},
    {83, "Переполнение счётчика итоговой суммы в чеке при вычислении скидки."},
    {84, "Переполнение счётчика итоговой суммы в чеке при начислении налога."},
    {85, "Для выполнения операции недостаточно наличных в кассе."},
    {96, "Переполнение счётчика суммы по налоговой группе в чеке."},
    {97, "Переполнение счётчика суммы по налоговой группе в чеке при вычислении надбавки."},
    {98, "Переполнение счётчика суммы по налоговой группе в чеке при вычислении скидки."},
    {112, "Уплаченная сумма не равна итоговой сумме чека."},
    {113, "Уплаченная сумма меньше итоговой суммы чека."},
    {114, "Уплаченная сумма безналичными больше итоговой суммы чека."},
    {115, "Расхождение стоимости предмета расчёта ККТ и внешнего калькулирующего устройства больше допустимого значения."},
    {116, "Расхождение суммы расчета ККТ и внешнего калькулирующего устройства больше допустимого значения."},
    {117, "Сумма акциза больше стоимости предмета расчета."},
    {256, "Ошибка связи с ФН."},
    {257, "Неизвестная команда, неверный формат посылки или неизвестные параметры ФН."},
    {258, "Неверное состояние ФН."},
    {259, "Ошибка ФН."},
    {260, "Ошибка криптографического сопроцессора ФН."},
    {261, "Закончен срок эксплуатации ФН."},
    {262, "Архив ФН переполнен."},
    {263, "Неверные дата и/или время ФН."},
    {264, "Нет запрошенных данных ФН."},
    {265, "Некорректное значение параметров команды ФН."},
    {272, "Превышение размеров TLV данных ФН."},
    {273, "Нет транспортного соединения ФН."},
    {274, "Исчерпан ресурс криптографического сопроцессора ФН."},
    {276, "Исчерпан ресурс хранения ФН."},
    {277, "Исчерпан ресурс ожидания передачи сообщения ФН."},
    {278, "Продолжительность смены ФН более 24 часов."},
    {279, "Неверная разница во времени между двумя операциями ФН."},
    {288, "Сообщение от ОФД не может быть принято ФН."},
    };
    return table;
}

// Identity answer data (0x45).
struct IdentityLayout {
    // The offsets follow from the sizes: 20 + 30 = 50, 50 + 30 = 80, then two 16-bit numbers at 80
    // and 82 end the record at 84. Changing one size means moving every offset after it.
    static constexpr size_t serial = 0, serialSize = 20, firstText = 20, firstTextSize = 30,
                            secondText = 50, secondTextSize = 30, firmware = 80, build = 82,
                            size = 84;
};

// OFD message answer data (0xA1).
struct OfdMessageLayout {
    static constexpr size_t firstWord = 0, secondWord = 4, length = 8, message = 10, minSize = 18;
};

// The text ends at the first zero byte or, in a full field, at size, so no terminator is needed
// and nothing past the field is read. Conversion can lengthen the string: a Cyrillic letter takes
// one byte in CP866 and two in UTF-8.
std::string cp866Field(const uint8_t* p, size_t size)
{
    const uint8_t* end = std::find(p, p + size, 0);
    std::string text(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p));
    cp866ToUtf8InPlace(text);
    return text;
}

}  // namespace

TrExch::TrExch(std::shared_ptr<ThreadPushForward> arbiter, bool mainSide)
    : arbiter_(std::move(arbiter)), mainSide_(mainSide), errors_(resultTexts())
{
}

std::string TrExch::ErrorText(int code) const
{
    const auto it = errors_.find(code);
    if (it != errors_.end())
        return it->second;
    return "Неизвестная ошибка " + std::to_string(code);
}

// Only the description changes; answer.code keeps what the register sent, so the engine's own
// failures are told by the return value.
void TrExch::SetError(FrAnswer& answer, int code) const
{
    answer.description = ErrorText(code);
}

// The time-out applies to each write, not to the whole buffer, so a frame that goes out in pieces
// can take longer than timeoutMs. For 100 bytes, a first write of 60 is followed by one of 40 from
// data + 60; if that moves nothing, 60 is not 100 and the result is -3.
int TrExch::WriteAll(const uint8_t* data, const uint32_t& length, const int& timeoutMs)
{
    const auto t = static_cast<uint32_t>(std::max(timeoutMs, 0));
    int r = arbiter_->WriteFunc(t, data, length, mainSide_);
    if (r < 0)
        return FR_ERR_READ;
    uint32_t written = static_cast<uint32_t>(r);
    while (written < length) {
        r = arbiter_->WriteFunc(t, data + written, length - written, mainSide_);
        if (r < 0)
            return r;
        if (r == 0)
            break;  // nothing moves; report the short write
        written += static_cast<uint32_t>(r);
    }
    return written == length ? 0 : FR_ERR_SHORT_ANSWER;
}

// Returns FR_OK as soon as the bytes read do not start, after leading ACKs, with ENQ. Even a lone
// ACK passes, because judging the bytes is left to checkFrame. An ENQ is answered with one byte
// and followed by another read into the same buffer.
int TrExch::readAnswer(uint32_t readSize, int writeTimeoutMs, int readTimeoutMs,
                       FrAnswer& answer, uint8_t* buf, uint32_t& received)
{
    const PortClock& clock = arbiter_->port()->clock();
    const auto readMs = static_cast<uint32_t>(std::max(readTimeoutMs, 0));
    // ENQ rounds share the command's read deadline, so a register that keeps
    // asking cannot hold the command thread for ever.
    const auto deadline = clock.now() + clock.spanMs(readMs);
    uint32_t timeout = readMs;
    for (;;) {
        const int r = arbiter_->ReadFunc(timeout, buf, readSize, mainSide_);
        if (r <= 0)
            return FR_ERR_READ;
        received = static_cast<uint32_t>(r);
        uint32_t i = 0;
        // ACKs may come before ENQ in one read: for ACK, ENQ, status the loop stops at i = 1 and
        // the status is buf[2].
        while (i < received && buf[i] == FrControl::ack)
            ++i;
        if (i == received || buf[i] != FrControl::enq)
            return FR_OK;
        // The status byte must have arrived; a stale buffer byte is no answer.
        if (i + 1 >= received)
            return FR_ERR_READ;
        answer.status = buf[i + 1];
        const uint8_t reply =
            (answer.status & FrControl::enqStopBits) ? FrControl::enqStop : FrControl::enqContinue;
        const uint32_t one = 1;
        if (WriteAll(&reply, one, writeTimeoutMs) != 0)
            return FR_ERR_WRITE;
        const auto now = clock.now();
        if (now >= deadline)
            return FR_ERR_READ;
        // Only the remainder is waited for: with 10000 ms allowed and 4000 gone, the next read
        // gets 6000. A remainder below one millisecond is raised to 1 so that it does not truncate
        // to a zero wait.
        timeout = static_cast<uint32_t>(std::max<int64_t>(1, clock.production(deadline - now).count()));
    }
}

// A nested scope can shorten the time but not extend it: inside an outer deadline 5 s away, one of
// 8 s leaves 5 s in force and one of 3 s makes it 3 s.
TrExch::Deadline::Deadline(TrExch& exch, PortClock::time_point deadline)
    : exch_(exch), previous_(exch.deadline_)
{
    exch.deadline_ = previous_ ? std::min(*previous_, deadline) : deadline;
}

// Puts back the value found at construction, which is right only if scopes end in the reverse
// order of their creation, as locals do.
TrExch::Deadline::~Deadline()
{
    exch_.deadline_ = previous_;
}

// With 10000 ms asked and 2500 left before the deadline, the result is 2500. A remaining fraction
// of a millisecond counts as 1, so that it is not taken for a deadline already passed. Without a
// deadline the argument comes back unchanged, negative values included; readAnswer clamps those.
int TrExch::boundedReadMs(int readTimeoutMs) const
{
    if (!deadline_)
        return readTimeoutMs;
    const PortClock& c = clock();
    const auto now = c.now();
    if (now >= *deadline_)
        return 0;
    const int64_t left = std::max<int64_t>(1, c.production(*deadline_ - now).count());
    return static_cast<int>(std::min<int64_t>(std::max(readTimeoutMs, 0), left));
}

void TrExch::drainLine()
{
    // Long enough for bytes already under way, short enough to cost nothing
    // on a quiet line; a stale frame is read whole by the port.
    constexpr uint32_t kQuietMs = 50;
    constexpr int kMostStaleReads = 8;
    // A separate buffer is needed because the one given to Exchange already holds the command
    // about to be written.
    std::vector<uint8_t> stale(kBufferSize);
    // The cap keeps a register that never stops sending from holding the command here; a quiet
    // line ends the loop after one read.
    for (int i = 0; i < kMostStaleReads; ++i) {
        const int r = arbiter_->ReadFunc(kQuietMs, stale.data(), kBufferSize, mainSide_);
        if (r <= 0)
            return;
        LogLine(LogTimestamp(), "TrExch::drainLine() dropped", r, "stale bytes");
    }
}

namespace {

// Clears the port's read ceiling when an exchange ends.
class ReadCeiling {
public:
    ReadCeiling(PortExch& port, std::optional<PortClock::time_point> ceiling) : port_(port)
    {
        if (ceiling)
            port_.setReadCeiling(*ceiling);
    }
    ~ReadCeiling() { port_.clearReadCeiling(); }
    ReadCeiling(const ReadCeiling&) = delete;
    ReadCeiling& operator=(const ReadCeiling&) = delete;

private:
    PortExch& port_;
};

}  // namespace

// The order matters: take the port, measure the time left, drain, write, read. readSize is only a
// limit and is not updated with the count received. Early returns release the port and clear the
// ceiling through the scope objects.
int TrExch::Exchange(uint8_t* buf, uint32_t& readSize, const uint8_t& expectedCommand,
                     const uint32_t& frameLength, int writeTimeoutMs, FrAnswer& answer,
                     int readTimeoutMs, bool alreadyWritten)
{
    // The port is this engine's from the command to its answer: nothing of
    // the other side may come between them.
    const ThreadPushForward::Exchange hold(*arbiter_, mainSide_);
    if (hold.result() != 0) {
        SetError(answer, FR_ERR_WRITE);
        return FR_ERR_WRITE;
    }
    // Measured once the port is held, so time spent waiting for the other side is already taken
    // off.
    const int readMs = boundedReadMs(readTimeoutMs);
    // Without a deadline 0 is an ordinary time-out, hence the test of deadline_ as well. Stopping
    // before the write avoids sending a command whose answer there is no time left to read.
    if (deadline_ && readMs == 0) {
        LogLine(LogTimestamp(), "TrExch::Exchange() command", int{expectedCommand},
                "not sent: the command's time is up");
        SetError(answer, ERR_RECV_PACK_TIMEOT);
        return ERR_RECV_PACK_TIMEOT;
    }
    // Declared after hold and so destroyed before it: the ceiling is cleared while the port is
    // still held.
    const ReadCeiling ceiling(*arbiter_->port(), deadline_);
    // Draining must come before the write, or the new command's own answer could be dropped as
    // stale.
    if (readBack_)
        drainLine();
    if (!alreadyWritten && WriteAll(buf, frameLength, writeTimeoutMs) != 0) {
        SetError(answer, FR_ERR_WRITE);
        return FR_ERR_WRITE;
    }
    const PortClock& c = clock();
    const auto readDeadline = c.now() + c.spanMs(static_cast<uint32_t>(readMs));
    int leftMs = readMs;
    for (;;) {
        uint32_t received = 0;
        const int r = readAnswer(readSize, writeTimeoutMs, leftMs, answer, buf, received);
        if (r != FR_OK) {
            SetError(answer, r);
            return r;
        }
        FrFrameSpan frame;
        if (checkFrame({buf, received}, frame) != FrFrameCheck::Ok) {
            SetError(answer, FR_ERR_READ);
            return FR_ERR_READ;
        }
        const uint8_t* start = buf + frame.offset;
        // The size test guards the index of the command byte. Outside read-back mode an answer to
        // another command is not skipped but goes on to ParseAnswer, which refuses it.
        if (readBack_ && frame.size > FrFrameLayout::command &&
            start[FrFrameLayout::command] != expectedCommand) {
            // A late answer to an earlier command: this command's answer
            // is still to come.
            LogLine(LogTimestamp(), "TrExch::Exchange() skipped a late answer of command",
                    int{start[FrFrameLayout::command]}, "while waiting for", int{expectedCommand});
            const auto now = c.now();
            if (now >= readDeadline) {
                SetError(answer, FR_ERR_READ);
                return FR_ERR_READ;
            }
            // Skipped frames do not renew the wait: with 5000 ms allowed and 1200 used, 3800 are
            // left for the right answer.
            leftMs = static_cast<int>(std::max<int64_t>(1, c.production(readDeadline - now).count()));
            continue;
        }
        return ParseAnswer(start, static_cast<uint32_t>(frame.size), expectedCommand, answer);
    }
}

// Checks run from structure to meaning: enough bytes, enough declared length, the expected
// command, the register's own code, then the data. The first failure decides the result, so a
// wrong command is reported even when its header also carries an error code.
int TrExch::ParseAnswer(const uint8_t* frame, uint32_t count, uint8_t expected, FrAnswer& answer)
{
    while (count > 0 && *frame == FrControl::ack) {
        ++frame;
        --count;
    }
    int result = FR_OK;
    if (count < FrAnswerLayout::minFrame) {
        result = FR_ERR_SHORT_ANSWER;
    } else if (getU16(frame + FrFrameLayout::length) < FrAnswerLayout::minLength) {
        result = FR_ERR_SMALL_BUFFER;
    } else {
        const uint8_t* payload = frame + FrFrameLayout::payload;
        // The header is stored before the command and code are judged, so the caller gets flags,
        // code and status from a refused answer too.
        answer.flags = getU16(payload + FrAnswerLayout::flags);
        answer.code = getU16(payload + FrAnswerLayout::code);
        answer.status = payload[FrAnswerLayout::status];
        const uint8_t command = frame[FrFrameLayout::command];
        // L is bounded by the bytes given, whatever the length field says.
        const uint32_t l = std::min<uint32_t>(getU16(frame + FrFrameLayout::length), count - 3);
        // The subtraction is done only when it cannot wrap below zero. With 20 bytes given and a
        // length field of 100, l is 17, and the data is what remains of it after minLength.
        const uint32_t dataLength = l > FrAnswerLayout::minLength ? l - FrAnswerLayout::minLength : 0;
        const uint8_t* data = payload + FrAnswerLayout::data;
        if (command != expected) {
            result = FR_ERR_OTHER_COMMAND;
        } else if (answer.code != 0) {
            result = answer.code;
        } else {
            switch (command) {
            case FR_CMD_DEVICE_INFO:
                result = decodeIdentity(data, dataLength, answer);
                break;
            case FR_CMD_TLV:
                // An empty answer is a success here, while for a parameter read, whose purpose is
                // the value, it is FR_ERR_NO_DATA.
                result = dataLength == 0 ? FR_OK : ReadAnswerTlv(data, dataLength, answer);
                break;
            case FR_CMD_READ_PARAM:
                result = dataLength == 0 ? FR_ERR_NO_DATA : ReadParamAnswerTlv(data, dataLength, answer);
                break;
            case FR_CMD_OFD_MESSAGE:
                result = decodeOfdMessage(data, dataLength, answer);
                break;
            default:
                break;
            }
        }
    }
    // Runs on success too, so a record used again does not keep the text of an earlier failure.
    SetError(answer, result);
    return result;
}

// Data longer than 84 bytes is accepted and its tail ignored. The fields are written only after
// both length checks, so a short answer leaves them as they were.
int TrExch::decodeIdentity(const uint8_t* data, uint32_t length, FrAnswer& answer)
{
    using L = IdentityLayout;
    if (length == 0)
        return FR_ERR_NO_DATA;
    if (length < L::size)
        return FR_ERR_DATA_SHORT;
    answer.serialNumber = cp866Field(data + L::serial, L::serialSize);
    answer.firstText = cp866Field(data + L::firstText, L::firstTextSize);
    answer.secondText = cp866Field(data + L::secondText, L::secondTextSize);
    answer.firmwareVersion = getU16(data + L::firmware);
    answer.buildNumber = getU16(data + L::build);
    return FR_OK;
}

int TrExch::decodeOfdMessage(const uint8_t* data, uint32_t length, FrAnswer& answer)
{
    using L = OfdMessageLayout;
    if (length == 0)
        return FR_ERR_NO_DATA;
    if (length < L::minSize)
        return FR_ERR_DATA_SHORT;
    const uint16_t n = getU16(data + L::length);
    // length is at least 18 here, so the subtraction cannot wrap. Of 30 data bytes up to 20 may be
    // message; a count of 21 is refused before anything is stored.
    if (n > length - L::message)
        return FR_ERR_DATA_SHORT;
    answer.ofdFirstWord = getU32(data + L::firstWord);
    answer.ofdSecondWord = getU32(data + L::secondWord);
    answer.ofdMessage.assign(data + L::message, data + L::message + n);
    return FR_OK;
}

// Decodes a single element. The consumed count is not passed on, so the caller cannot tell whether
// bytes followed it.
int TrExch::readTlvItem(const uint8_t* data, uint32_t length, uint16_t tagOffset, FrAnswer& answer)
{
    uint32_t consumed = 0;
    TlvElement element;
    int result = FR_OK;
    if (!TryReadTlv(data, length, consumed, tagOffset, element)) {
        result = FR_ERR_TLV_PARSE;
    } else {
        answer.tlv = std::move(element);
        bool known = true;
        bool lengthOk = true;
        TlvTypeOf(answer.tlv, known, lengthOk);
        if (answer.tlv.tag_value == 0)
            result = FR_ERR_TLV_TYPE;
    }
    SetError(answer, result);
    return result;
}

int TrExch::ReadAnswerTlv(const uint8_t* data, uint32_t length, FrAnswer& answer)
{
    return readTlvItem(data, length, 0, answer);
}

int TrExch::ReadParamAnswerTlv(const uint8_t* data, uint32_t length, FrAnswer& answer)
{
    return readTlvItem(data, length, kParamTagBase, answer);
}

}  // namespace lumo::trexch
