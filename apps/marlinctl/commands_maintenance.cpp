// Maintenance commands over the vendor property set: the demodulator mode,
// the MAC addresses, the SPI flash, raw registers on the first I2C master,
// and the data PLPs of a tuned channel.
#include "board_pin.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace marlinctl {

// Property set that every pin request in this file goes through; each Ctrl value is an item id
// within this set.
const GUID kBdaCtrlSet = {0xfaa8f3e5, 0x31d4, 0x4e41, {0x88, 0xef, 0xd9, 0xeb, 0x71, 0x6f, 0x6e, 0xc9}};

namespace bdauser = platform::bdauser;

namespace {

// Payload layouts of the vendor items.
constexpr size_t kMacRecord = 16;
// The reply to a MAC read is a 16-byte record, and the six address bytes start at byte 10 of it.
constexpr size_t kMacReadOffset = 10;
// A MAC write record is the 4-byte index followed by the 6 address bytes, so 4 + 6 = 10.
constexpr size_t kMacSetBytes = 10;
// A register record holds the device address at byte 0 and sub-address or data bytes from byte 1.
// The byte count goes at byte 129 and the read length at byte 258. A read returns its bytes from
// byte 130, and a write is cut to 130 bytes.
constexpr size_t kRegisterRecord = 259;
constexpr size_t kRegisterCount = 129;  // nbdata
constexpr size_t kRegisterBuffer = 130;
constexpr size_t kRegisterLength = 258;  // nlenth
constexpr size_t kRegisterMaxWrite = 55;
// The identification reply carries the three JEDEC bytes at 0 to 2, and byte 36 is 1 when the
// flash answered.
constexpr size_t kFlashIdData = 40;
constexpr size_t kFlashIdOk = 36;
// In the 12-byte erase and word records, byte 8 is 1 on success. A word read carries its data in
// bytes 4 to 7.
constexpr size_t kFlashResult = 8;
constexpr size_t kFlashSmallData = 12;
// A page record is a zero byte, three address bytes at 1, a zero byte at 4, then 256 data bytes
// from 5: 5 + 256 = 261.
constexpr size_t kFlashPageData = 261;
constexpr size_t kFlashPageAddress = 1;
constexpr size_t kFlashPageBytes = 5;
constexpr uint32_t kFlashPage = 256;
constexpr uint32_t kFlashWord = 4;
constexpr size_t kNodeInstance = 8;  // the rest of a KSP_NODE: NodeId and Reserved
// The PLP reply has the id count in byte 0 and one id per byte from byte 4.
constexpr size_t kPlpReply = 260;
constexpr size_t kPlpIds = 4;
// Three hundred seconds of machine time, measured with the kernel clock that eraseFlash reads.
constexpr uint64_t kEraseTimeoutNs = 300ull * 1000000000ull;

// Mode 2 has no name here. cmdMode reports a refused 2 as DVB-S/S2.
const std::pair<const char*, uint8_t> kModeSetNames[] = {{"dvbt", 1}, {"atsc", 3},  {"dvbc", 4}, {"isdbt", 5},
                                                      {"j83b", 6}, {"dvbc2", 7}, {"isdbc", 8}};

// A number in decimal (leading zeros too: 010 is ten) or 0x hexadecimal
// within [low, high].
uint64_t parseNumber(const std::string& text, const std::string& what, uint64_t low, uint64_t high)
{
    // The prefix counts only with digits after it, so "0x" alone is parsed as decimal and rejected
    // because stoull stops after the "0".
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string digits = hex ? text.substr(2) : text;
    size_t used = 0;
    uint64_t v = 0;
    try {
        // stoull would skip leading spaces and accept a sign, so "-1" would wrap to a huge value.
        // Requiring a hex digit first rejects both. A letter such as "a" then fails the base-10
        // conversion and is caught.
        if (digits.empty() || !std::isxdigit(static_cast<unsigned char>(digits[0]))) throw std::invalid_argument(text);
        v = std::stoull(digits, &used, hex ? 16 : 10);
    } catch (const std::exception&) {
        // Both invalid_argument and out_of_range from stoull end up as "not a number". For
        // example, "12a" stops with used = 2 against 3 digits.
        used = 0;
    }
    if (used == 0 || used != digits.size())
        throw std::runtime_error(fmt::format("{} \"{}\" is not a number", what, text));
    if (v < low || v > high)
        throw std::runtime_error(fmt::format("{} {} is out of range ({} to {})", what, text, low, high));
    return v;
}

std::string hexByte(uint8_t b)
{
    // Two lowercase hex digits with a prefix, so 10 prints as "0x0a".
    return fmt::format("0x{:02x}", b);
}

std::string macText(const uint8_t* p)
{
    // p must point at six readable bytes, printed as lowercase pairs joined by colons.
    return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", p[0], p[1], p[2], p[3], p[4], p[5]);
}

std::array<uint8_t, 6> parseMac(const std::string& text)
{
    std::array<uint8_t, 6> mac{};
    unsigned v[6];
    char end = 0;
    // Extra text after the sixth field fills end and makes sscanf return 7. That case is refused,
    // as is any text whose length differs from the 17 of aa:bb:cc:dd:ee:ff.
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &end) != 6 ||
        text.size() != 17)
        throw std::runtime_error("MAC address \"" + text + "\" is not of the form aa:bb:cc:dd:ee:ff");
    for (int i = 0; i < 6; ++i) mac[i] = uint8_t(v[i]);
    return mac;
}

// Why a card should not take the address as its own; empty when it may.
std::string unusualMac(const std::array<uint8_t, 6>& mac)
{
    // The group bit is the low bit of the first octet, so 01:00:5e:00:00:01 counts as multicast.
    // Broadcast is tested first because ff also has that bit set, and it gets the more specific
    // reason.
    constexpr uint8_t kGroupBit = 0x01;
    if (std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0xFF; })) return "the broadcast address";
    if (std::all_of(mac.begin(), mac.end(), [](uint8_t b) { return b == 0; })) return "all zeros";
    if (mac[0] & kGroupBit) return "a multicast address";
    return {};
}

// A progress bar on stderr, only on a terminal.
class ProgressBar {
public:
    // The bar draws only when stderr is a terminal, so output stays clean when stderr is
    // redirected. The constructor draws 0% at once.
    ProgressBar(std::string what, uint64_t total) : what_(std::move(what)), total_(total), on_(isatty(STDERR_FILENO))
    {
        show(0);
    }
    ~ProgressBar()
    {
        // The blank width covers the label plus " [", 25 bar characters, "] " and "100%", so the
        // whole line is wiped before later output.
        if (on_) std::fprintf(stderr, "\r%*s\r", int(what_.size() + 40), "");
    }
    void show(uint64_t done)
    {
        if (!on_) return;
        // With total 0, as eraseFlash passes, the bar stays at 0% and only shows the label.
        // Otherwise 512 of 1024 done gives 50%.
        unsigned percent = total_ ? unsigned(done * 100 / total_) : 0;
        // Redraws happen only when the whole percent changes, so a long read issues at most about
        // a hundred writes.
        if (percent == shown_) return;
        shown_ = percent;
        // One '#' per 4 percent fills the 25-character bar at 100%, and 50% gives 12.
        int filled = int(percent / 4);
        std::fprintf(stderr, "\r%s [%-25s] %3u%%", what_.c_str(), std::string(size_t(filled), '#').c_str(), percent);
        std::fflush(stderr);
    }

private:
    std::string what_;
    uint64_t total_;
    bool on_;
    // 101 is no reachable percent, so the first show(0) always draws.
    unsigned shown_ = 101;
};

void bringUp(Context& ctx, size_t card)
{
    host::Machine& m = ctx.machine();
    // Starts the machine's cards before any pin is opened. Each command here calls bringUp first.
    check(m.bringUp(), "starting the cards");
    requireCard(m, card);
}

// Packs a 24-bit address most significant byte first, so 0x012345 becomes {0x01, 0x23, 0x45}. Bits
// above 23 are dropped.
std::vector<uint8_t> addressBytes(uint32_t address)
{
    return {uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)};
}

// ---------------------------------------------------------------- flash steps
struct FlashInfo {
    // The manufacturer, memory type and capacity bytes in the order the flash reports them.
    uint8_t id[3];
    // Size in bytes, derived from the capacity byte by flashInfo.
    uint32_t size;
};

FlashInfo flashInfo(BoardPin& pin)
{
    std::vector<uint8_t> data(kFlashIdData, 0);
    pin.get(Ctrl::FlashId, "reading the flash identification", std::vector<uint8_t>(kNodeInstance, 0), data);
    // Byte 36 being 1 means the flash answered. Without that, the id bytes are not used.
    if (data[kFlashIdOk] != 1) throw std::runtime_error("the flash did not answer its identification");
    FlashInfo f{{data[0], data[1], data[2]}, 0};
    // The capacity byte is the power of two of the size in bytes.
    if (f.id[2] < 10 || f.id[2] > 24)
        throw std::runtime_error(fmt::format("unknown flash capacity code {}", hexByte(f.id[2])));
    // The 10-to-24 check keeps the shift inside 32 bits. For example, code 0x14 = 20 gives 1 << 20
    // = 1048576 bytes.
    f.size = uint32_t(1) << f.id[2];
    return f;
}

void eraseFlash(Context& ctx, BoardPin& pin)
{
    host::Machine& m = ctx.machine();
    std::vector<uint8_t> start(kFlashSmallData, 0);
    // Setting the item starts the erase, and reading the same item afterwards reports its
    // progress.
    pin.set(Ctrl::FlashErase, "starting the chip erase", start, std::vector<uint8_t>(kNodeInstance, 0));
    uint64_t begin = m.kernel().nowNs();
    // Holds the label on screen while polling. The destructor clears it on return or on the
    // timeout throw.
    ProgressBar bar("erasing", 0);
    for (;;) {
        std::vector<uint8_t> status(kFlashSmallData, 0);
        pin.get(Ctrl::FlashErase, "reading the erase status", std::vector<uint8_t>(kNodeInstance, 0), status);
        // The loop polls without pausing until byte 8 reads 1 or more than kEraseTimeoutNs of
        // machine time has passed.
        if (status[kFlashResult] == 1) return;
        if (m.kernel().nowNs() - begin > kEraseTimeoutNs) throw std::runtime_error("the chip erase did not end");
    }
}

std::vector<uint8_t> readFlash(BoardPin& pin, uint32_t offset, uint32_t length, const char* what)
{
    std::vector<uint8_t> out;
    out.reserve(length);
    ProgressBar bar(what, length);
    // Reads one 4-byte word per request, with the address in the first three bytes of the 8-byte
    // instance.
    for (uint32_t at = offset; at < offset + length; at += kFlashWord) {
        std::vector<uint8_t> instance = addressBytes(at);
        instance.resize(kNodeInstance, 0);
        std::vector<uint8_t> data(kFlashSmallData, 0);
        pin.get(Ctrl::FlashWord, fmt::format("reading the flash at {}", hex32(at)), instance, data);
        if (data[kFlashResult] != 1) throw std::runtime_error(fmt::format("reading the flash at {} failed", hex32(at)));
        // The last word is trimmed to the bytes still wanted. For offset 0 and length 10, reads at
        // 0, 4 and 8 take 4, 4 and 2 bytes.
        uint32_t n = std::min(kFlashWord, offset + length - at);
        out.insert(out.end(), data.begin() + 4, data.begin() + 4 + n);
        bar.show(at + n - offset);
    }
    return out;
}

// Pages of an erased flash: bytes outside the image are programmed as FFh,
// which leaves them erased, and a page of nothing but FFh is left alone.
void programFlash(BoardPin& pin, uint32_t offset, const std::vector<uint8_t>& image)
{
    // Works whole 256-byte pages. Image bytes are placed by address within each page, and
    // everything else stays FFh.
    ProgressBar bar("programming", image.size());
    uint32_t end = offset + uint32_t(image.size());
    // The first page is the one holding offset, rounded down. For offset 0x130 and 0x20 bytes,
    // only page 0x100 is written, with bytes 0x130 to 0x14F from the image.
    for (uint32_t page = offset / kFlashPage * kFlashPage; page < end; page += kFlashPage) {
        std::vector<uint8_t> data(kFlashPageData, 0xFF);
        data[0] = 0;
        std::vector<uint8_t> a = addressBytes(page);
        std::copy(a.begin(), a.end(), data.begin() + kFlashPageAddress);
        // Bytes 0 and 4 of the header are zero around the three address bytes at 1 to 3.
        data[4] = 0;
        for (uint32_t i = 0; i < kFlashPage; ++i)
            if (page + i >= offset && page + i < end) data[kFlashPageBytes + i] = image[page + i - offset];
        // Skipped pages send no request and leave the progress bar where it was.
        if (std::all_of(data.begin() + kFlashPageBytes, data.end(), [](uint8_t b) { return b == 0xFF; })) continue;
        pin.set(Ctrl::FlashPage, fmt::format("programming the flash page at {}", hex32(page)), data,
                std::vector<uint8_t>(kNodeInstance, 0));
        // Progress counts image bytes up to the end of this page, capped at the image end. In the
        // 0x130 example, that is 0x20, the whole total.
        bar.show(std::min(end, page + kFlashPage) - offset);
    }
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(fileError("cannot read", path, errno));
    // Reads the whole file as bytes. An end of file only stops the iterator, so bad() alone marks
    // a failed read.
    std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) throw std::runtime_error(fileError("cannot read", path, errno));
    return bytes;
}

}  // namespace

// ---------------------------------------------------------------- the pin
BoardPin::BoardPin(host::Machine& m, size_t card, int channel)
{
    // Only a tuner filter of this exact name on the card's device is taken, and the channel index
    // is part of the name.
    std::string name = fmt::format("Velto Marlin Tuner {}", channel);
    platform::ksuser::FilterInterface fi;
    if (!platform::ksuser::findFilter(KSCATEGORY_BDA_NETWORK_TUNER, name, &fi, m.pdo(card)))
        throw std::runtime_error(fmt::format("no tuner filter named \"{}\" on card {}", name, card));
    // pin_ points into the graph held by graph_, so the pin stays valid only as long as this
    // BoardPin and its graph.
    graph_ = std::make_unique<bdauser::Graph>();
    check(graph_->build(fi), "building the graph of " + name);
    pin_ = &graph_->antennaPin();
}

// Destroying graph_ releases the graph that pin_ points into.
BoardPin::~BoardPin() = default;

// Returns the status instead of throwing, so callers can turn particular statuses into their own
// messages. An empty data vector is passed as a null buffer of length 0.
NTSTATUS BoardPin::tryGet(Ctrl id, const std::vector<uint8_t>& instance, std::vector<uint8_t>& data, ULONG* returned)
{
    return bdauser::getPinProperty(*pin_, kBdaCtrlSet, ULONG(id), instance.data(), ULONG(instance.size()),
                                   data.empty() ? nullptr : data.data(), ULONG(data.size()), returned);
}

NTSTATUS BoardPin::trySet(Ctrl id, std::vector<uint8_t> data, const std::vector<uint8_t>& instance)
{
    return bdauser::setPinProperty(*pin_, kBdaCtrlSet, ULONG(id), instance.data(), ULONG(instance.size()),
                                   data.empty() ? nullptr : data.data(), ULONG(data.size()));
}

// The throwing form of tryGet, which also returns the byte count the driver reported.
ULONG BoardPin::get(Ctrl id, const std::string& what, const std::vector<uint8_t>& instance, std::vector<uint8_t>& data)
{
    ULONG returned = 0;
    check(tryGet(id, instance, data, &returned), what);
    return returned;
}

// data is taken by value, so the brace-built payloads of callers move straight into trySet.
void BoardPin::set(Ctrl id, const std::string& what, std::vector<uint8_t> data, const std::vector<uint8_t>& instance)
{
    check(trySet(id, std::move(data), instance), what);
}

// ---------------------------------------------------------------- mode
uint8_t parseMode(const std::string& text)
{
    // Names match in any letter case, so "DVBT" gives 1.
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    for (auto& [name, mode] : kModeSetNames)
        if (lower == name) return mode;
    // Text starting with a digit is a number 0 to 255 through parseNumber, so "0x07" gives 7.
    // Anything else is an unknown name.
    if (!text.empty() && std::isdigit(static_cast<unsigned char>(text[0])))
        return uint8_t(parseNumber(text, "mode", 0, 255));
    throw std::runtime_error("unknown mode \"" + text + "\" (a number or dvbt, atsc, dvbc, isdbt, j83b, dvbc2, isdbc)");
}

uint8_t runningModeOf(host::Machine& m, size_t card)
{
    // Reads through channel 0 and combines the card's stored mode with the family of that pin.
    BoardPin pin(m, card, 0);
    return runningMode(cardMode(m, card), pin.family());
}

int cmdMode(Context& ctx, const ModeOptions& o)
{
    // The set and the read back each open their own pin.
    bringUp(ctx, o.card);
    if (o.set) {
        // As the mode tool sends it: the mode byte, then 1.
        BoardPin pin(ctx.machine(), o.card, channelIndex(o.channel));
        uint8_t mode = parseMode(*o.set);
        // The payload is the mode byte then 1, with a two-byte zero instance. An invalid-parameter
        // status means the card refused the mode number itself.
        NTSTATUS st = pin.trySet(Ctrl::DemodMode, {mode, 1}, {0, 0});
        if (st == STATUS_INVALID_PARAMETER)
            throw std::runtime_error(mode == 2
                                         ? std::string("mode 2 (DVB-S/S2) is not supported by this card")
                                         : fmt::format("mode {} is not a mode of this card (1 and 3 to 8)", mode));
        check(st, fmt::format("setting the demodulator mode to {}", mode));
    }
    // The filter the set went to belongs to the previous mode: read through
    // a filter of the new one.
    BoardPin pin(ctx.machine(), o.card, channelIndex(o.channel));
    std::vector<uint8_t> data(2, 0);
    // The first reply byte is the stored mode. The running mode follows from it and the pin
    // family.
    pin.get(Ctrl::DemodMode, "reading the demodulator mode", {0, 0}, data);
    uint8_t mode = data[0];
    uint8_t running = runningMode(mode, pin.family());
    std::string text = fmt::format("card {}: demodulator mode {} ({})\n", o.card, mode, modeName(mode));
    // When the two differ, the text explains the difference. The JSON always carries both the
    // stored and the running mode.
    if (running != mode)
        text = fmt::format(
            "card {}: demodulator mode {} ({}) stored, running {} ({}): a start runs the stored mode as "
            "{}{}\n",
            o.card, mode, modeName(mode), running, modeName(running), modeName(running),
            modeSetName(mode).empty() ? "" : "; give mode set " + modeSetName(mode) + " to run it");
    ctx.emit({{"card", o.card},
              {"mode", mode},
              {"mode_name", modeName(mode)},
              {"stored", {{"mode", mode}, {"name", modeName(mode)}}},
              {"running", {{"mode", running}, {"name", modeName(running)}}}},
             text);
    return 0;
}

// ---------------------------------------------------------------- MAC addresses
int cmdMac(Context& ctx, const MacOptions& o)
{
    bringUp(ctx, o.card);
    BoardPin pin(ctx.machine(), o.card, channelIndex(o.channel));
    std::vector<uint32_t> indices;
    if (o.index) {
        // One index from 1 to 4 is handled, or all four when none is given.
        indices.push_back(uint32_t(parseNumber(*o.index, "MAC index", 1, 4)));
    } else {
        indices = {1, 2, 3, 4};
    }
    if (o.mac) {
        std::array<uint8_t, 6> mac = parseMac(*o.mac);
        std::string unusual = unusualMac(mac);
        if (!unusual.empty() && !o.force)
            throw std::runtime_error(
                fmt::format("MAC address {} is {}: no card should answer to it (give --force to "
                            "store it anyway)",
                            *o.mac, unusual));
        std::vector<uint8_t> record(kMacSetBytes, 0);
        // Only indices[0] is written: the given index, or 1 when none was given. The index goes
        // into the first four bytes in host byte order.
        std::memcpy(record.data(), &indices[0], 4);
        std::copy(mac.begin(), mac.end(), record.begin() + 4);
        pin.set(Ctrl::MacAddress, fmt::format("writing MAC address {}", indices[0]), record);
    }
    nlohmann::json macs = nlohmann::json::array();
    std::string text;
    // After any write, each selected index is read back, so the output shows what the card now
    // holds.
    for (uint32_t index : indices) {
        std::vector<uint8_t> request(kMacRecord, 0);
        // The request record carries the index the same way as the write record, and the reply
        // holds the address at byte 10.
        std::memcpy(request.data(), &index, 4);
        std::vector<uint8_t> data(kMacRecord, 0);
        pin.get(Ctrl::MacAddress, fmt::format("reading MAC address {}", index), request, data);
        std::string mac = macText(data.data() + kMacReadOffset);
        macs.push_back({{"index", index}, {"mac", mac}});
        text += fmt::format("card {}: MAC {} {}\n", o.card, index, mac);
    }
    ctx.emit({{"card", o.card}, {"macs", macs}}, text);
    return 0;
}

// ---------------------------------------------------------------- flash
int cmdFlash(Context& ctx, const FlashOptions& o)
{
    bringUp(ctx, o.card);
    // The flash items exist on channel A only.
    BoardPin pin(ctx.machine(), o.card, 0);
    // Every action starts with the identification, which also fixes the size used for the ranges
    // below.
    FlashInfo info = flashInfo(pin);
    std::string jedec = fmt::format("{:02x}{:02x}{:02x}", info.id[0], info.id[1], info.id[2]);
    if (o.action == "id") {
        ctx.emit({{"card", o.card},
                  {"jedec_id", jedec},
                  {"manufacturer", hexByte(info.id[0])},
                  {"memory_type", hexByte(info.id[1])},
                  {"capacity", hexByte(info.id[2])},
                  {"size_bytes", info.size}},
                 fmt::format("card {}: flash JEDEC id {} ({} bytes)\n", o.card, jedec, info.size));
        return 0;
    }
    if (o.action == "erase") {
        eraseFlash(ctx, pin);
        ctx.emit({{"card", o.card}, {"erased", true}, {"size_bytes", info.size}},
                 fmt::format("card {}: flash erased ({} bytes)\n", o.card, info.size));
        return 0;
    }
    // The offset may equal the size, and then a read of the rest has length 0.
    uint64_t offset = o.offset ? parseNumber(*o.offset, "offset", 0, info.size) : 0;
    if (o.action == "read") {
        uint64_t length =
            o.length ? parseNumber(*o.length, "length", 0, info.size - offset) : uint64_t(info.size) - offset;
        // The file is checked before the long read.
        std::unique_ptr<OutputFile> out = ctx.createOutput(o.file);
        std::vector<uint8_t> bytes = readFlash(pin, uint32_t(offset), uint32_t(length), "reading");
        out->write(bytes.data(), bytes.size());
        out->commit();
        ctx.emit({{"card", o.card}, {"file", o.file}, {"offset", offset}, {"length", length}},
                 fmt::format("card {}: {} bytes from {} written to {}\n", o.card, length, hex32(offset), o.file));
        return 0;
    }
    // write: refused before anything touches the flash when it does not fit.
    std::vector<uint8_t> image = readFile(o.file);
    if (image.empty()) throw std::runtime_error(o.file + " is empty: nothing to write (flash erase erases the chip)");
    // The sum is taken in 64 bits, so a large offset cannot wrap past the size check.
    if (offset + image.size() > info.size)
        throw std::runtime_error(fmt::format("{} ({} bytes) does not fit the flash ({} bytes) at offset {}", o.file,
                                             image.size(), info.size, hex32(offset)));
    // Programming only clears bits. Where the file needs no bit set that is
    // clear now (an erased range, most often) it is programmed as it is;
    // otherwise the chip, which erases only as a whole, is read first and
    // everything outside the file programmed again with it.
    std::vector<uint8_t> now = readFlash(pin, uint32_t(offset), uint32_t(image.size()), "reading");
    bool programmable = true;
    // A byte can be programmed in place only if every bit it needs is still set. For example, now
    // 0xF0 and image 0x30 gives 0x30, which passes, while image 0x0F gives 0x00, which fails.
    for (size_t i = 0; i < image.size() && programmable; ++i) programmable = (now[i] & image[i]) == image[i];
    if (programmable) {
        programFlash(pin, uint32_t(offset), image);
    } else {
        // The whole chip is read, the image is laid over it at offset, and the chip is erased and
        // programmed from 0. Pages that are all FFh are skipped.
        std::vector<uint8_t> whole = readFlash(pin, 0, info.size, "reading the rest");
        std::copy(image.begin(), image.end(), whole.begin() + long(offset));
        eraseFlash(ctx, pin);
        programFlash(pin, 0, whole);
    }
    // verified stays false when --no-verify skips the read back, and the output then leaves out
    // "and verified".
    bool verified = false;
    if (!o.noVerify) {
        std::vector<uint8_t> back = readFlash(pin, uint32_t(offset), uint32_t(image.size()), "verifying");
        auto diff = std::mismatch(image.begin(), image.end(), back.begin());
        if (diff.first != image.end())
            throw std::runtime_error(
                fmt::format("verifying the flash failed at {}", hex32(offset + uint64_t(diff.first - image.begin()))));
        verified = true;
    }
    ctx.emit({{"card", o.card},
              {"file", o.file},
              {"offset", offset},
              {"length", image.size()},
              {"verified", verified},
              {"chip_erased", !programmable}},
             fmt::format("card {}: {} bytes of {} written at {}{}\n", o.card, image.size(), o.file, hex32(offset),
                         verified ? " and verified" : ""));
    return 0;
}

// ---------------------------------------------------------------- registers
int cmdReg(Context& ctx, const RegOptions& o)
{
    bringUp(ctx, o.card);
    BoardPin pin(ctx.machine(), o.card, channelIndex(o.channel));
    // The device address is one byte stored at byte 0 of the record, for both reads and writes.
    uint8_t address = uint8_t(parseNumber(o.address, "device address", 0, 0xFF));
    std::vector<uint8_t> record(kRegisterRecord, 0);
    record[0] = address;
    if (o.action == "read") {
        if (o.values.empty() || o.values.size() > 2) throw std::runtime_error("give one or two sub-address bytes");
        std::string sub = "0x";
        for (size_t i = 0; i < o.values.size(); ++i) {
            // One or two sub-address bytes go at bytes 1 and 2, and are shown joined, as in
            // 0x1234.
            record[1 + i] = uint8_t(parseNumber(o.values[i], "sub-address byte", 0, 0xFF));
            sub += fmt::format("{:02x}", record[1 + i]);
        }
        record[kRegisterCount] = uint8_t(o.values.size());
        record[kRegisterLength] = uint8_t(o.count);
        std::vector<uint8_t> data(kRegisterRecord, 0);
        ULONG returned = 0;
        // The read sends the record as the instance. The reply carries the register bytes from
        // byte 130.
        NTSTATUS st = pin.tryGet(Ctrl::RegisterData, record, data, &returned);
        // An unsuccessful status is reported as no device answering at that address, before check
        // turns other failures into errors.
        if (st == STATUS_UNSUCCESSFUL)
            throw std::runtime_error(fmt::format("no device answers at {} on master 0", hexByte(address)));
        check(st, fmt::format("reading register {} of device {}", sub, hexByte(address)));
        nlohmann::json bytes = nlohmann::json::array();
        std::string text = fmt::format("device {} register {}:", hexByte(address), sub);
        for (unsigned i = 0; i < o.count; ++i) {
            bytes.push_back(hexByte(data[kRegisterBuffer + i]));
            text += " " + hexByte(data[kRegisterBuffer + i]);
        }
        ctx.emit({{"address", hexByte(address)}, {"sub", sub}, {"bytes", bytes}}, text + "\n");
        return 0;
    }
    if (o.values.empty() || o.values.size() > kRegisterMaxWrite)
        throw std::runtime_error(fmt::format("give 1 to {} data bytes", kRegisterMaxWrite));
    nlohmann::json bytes = nlohmann::json::array();
    for (size_t i = 0; i < o.values.size(); ++i) {
        // Data bytes go from byte 1, so at most 55 fit the limit checked above.
        record[1 + i] = uint8_t(parseNumber(o.values[i], "data byte", 0, 0xFF));
        bytes.push_back(hexByte(record[1 + i]));
    }
    record[kRegisterCount] = uint8_t(o.values.size());
    // The write payload stops at byte 130, just after the count byte.
    record.resize(kRegisterBuffer);
    NTSTATUS st = pin.trySet(Ctrl::RegisterData, record);
    if (st == STATUS_UNSUCCESSFUL)
        throw std::runtime_error(fmt::format("no device answers at {} on master 0", hexByte(address)));
    check(st, fmt::format("writing device {}", hexByte(address)));
    ctx.emit({{"address", hexByte(address)}, {"bytes", bytes}},
             fmt::format("device {}: {} bytes written after a zero sub-address\n", hexByte(address), o.values.size()));
    return 0;
}

// ---------------------------------------------------------------- PLPs
int cmdPlp(Context& ctx, const std::string& channel, size_t card)
{
    // Only channels tuned earlier in this run can be queried.
    TunedChannel* t = ctx.findTuned(channel, card);
    if (!t)
        throw std::runtime_error("channel " + channel +
                                 " is not tuned in this run (give tune or capture --freq first)");
    std::vector<int> plps = plpList(t->graph->antennaPin(), "reading the PLP list of channel " + channel);
    std::string list;
    // Joins the ids with commas, so {0, 1} gives "0, 1".
    for (int p : plps) list += (list.empty() ? "" : ", ") + std::to_string(p);
    ctx.emit({{"channel", channel}, {"card", card}, {"plps", plps}},
             plps.empty() ? fmt::format("channel {}: no data PLPs (no DVB-T2 signal)\n", channel)
                          : fmt::format("channel {}: data PLPs {}\n", channel, list));
    return 0;
}

std::vector<int> plpList(platform::ksuser::Pin& antenna, const std::string& what)
{
    BoardPin pin(antenna);
    std::vector<uint8_t> data(kPlpReply, 0);
    // An empty instance is sent with the 260-byte reply buffer.
    pin.get(Ctrl::PlpNumber, what, {}, data);
    std::vector<int> plps;
    // Byte 0 gives the count and the ids follow from byte 4. The buffer end also bounds the loop,
    // and a count of 0 gives an empty list.
    for (size_t i = 0; i < data[0] && kPlpIds + i < data.size(); ++i) plps.push_back(data[kPlpIds + i]);
    return plps;
}

void selectPlp(platform::ksuser::Pin& antenna, uint32_t plp)
{
    BoardPin pin(antenna);
    // Only the low 8 bits of plp are sent, as a single byte.
    pin.set(Ctrl::PlpNumber, fmt::format("selecting PLP {}", plp), {uint8_t(plp)});
}

void selectTsId(platform::ksuser::Pin& antenna, uint32_t tsid)
{
    BoardPin pin(antenna);
    std::vector<uint8_t> data(4);
    // The 32-bit id is copied in host byte order as the four-byte payload.
    std::memcpy(data.data(), &tsid, data.size());
    pin.set(Ctrl::InputStreamId, fmt::format("selecting TS id {}", tsid), data);
}

}  // namespace marlinctl
