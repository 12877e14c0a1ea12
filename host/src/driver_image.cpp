// The PE/COFF loader for driver images. The structures are read field by
// field at the offsets the PE/COFF format gives them.
#include <host/driver_image.h>

#include <platform/exports.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace host {

namespace {

// readHeaders refuses an image whose fields differ from these values.
const uint16_t kDosMagic = 0x5A4D;         // "MZ"
const uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
const uint16_t kMachineAmd64 = 0x8664;
const uint16_t kOptionalMagicPe32Plus = 0x20B;
const uint16_t kSubsystemNative = 1;
const uint16_t kFileExecutableImage = 0x0002;
const uint16_t kFileRelocsStripped = 0x0001;

// protectionOf maps the execute, read and write bits to PROT_EXEC, PROT_READ and PROT_WRITE. The
// discardable bit marks sections for discardInitSections.
const uint32_t kScnMemDiscardable = 0x02000000;
const uint32_t kScnMemExecute = 0x20000000;
const uint32_t kScnMemRead = 0x40000000;
const uint32_t kScnMemWrite = 0x80000000;

enum Directory { kDirImport = 1, kDirBaseReloc = 5, kDirTls = 9 };

const uint16_t kRelBasedAbsolute = 0;
const uint16_t kRelBasedDir64 = 10;
// The top bit of a lookup entry marks an import by ordinal. Only imports by name are looked up in
// the platform.
const uint64_t kImportByOrdinal = 1ull << 63;

const size_t kPage = 4096;

// Offsets inside the headers.
const size_t kDosLfanew = 0x3C;
const size_t kFileHeaderSize = 20;
const size_t kSectionHeaderSize = 40;
const size_t kImportDescriptorSize = 20;
// A PE32+ optional header holds 112 bytes before its 8-byte data directories, so a 240-byte
// optional header has room for 16.
const size_t kOptionalDirectoryCount = 108;  // NumberOfRvaAndSizes in a PE32+ optional header
const size_t kOptionalDirectories = 112;     // the data directories follow it
const size_t kDirectorySize = 8;
const size_t kSectionNameSize = 8;
const size_t kThunkSize = 8;  // a PE32+ import lookup or address table entry

// Rounds up to a whole page: 5000 gives 8192, while 4096 and 0 are unchanged.
size_t pageUp(size_t n)
{
    return (n + kPage - 1) & ~(kPage - 1);
}

// Bounds-checked little-endian reads of the file or the mapped image.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // It is written as n <= size - offset after offset <= size, so a huge offset or n cannot wrap
    // around and pass.
    bool has(size_t offset, size_t n) const { return offset <= size_ && n <= size_ - offset; }
    template <typename T>
    T get(size_t offset) const
    {
        T v{};
        // A read past the end yields zero, so the magic and signature checks fail on a truncated
        // file.
        if (has(offset, sizeof v)) std::memcpy(&v, data_ + offset, sizeof v);
        return v;
    }
    // Stops at the first zero byte or at the end of the data, so an unterminated name is cut at
    // the boundary.
    std::string string(size_t offset) const
    {
        std::string s;
        while (offset < size_ && data_[offset]) s += char(data_[offset++]);
        return s;
    }

private:
    const uint8_t* data_;
    size_t size_;
};

struct Headers {
    size_t fileHeader = 0;
    size_t optional = 0;
    uint16_t sections = 0;
    size_t sectionTable = 0;
    uint32_t entry = 0;
    uint64_t imageBase = 0;
    uint32_t sectionAlignment = 0;
    uint32_t sizeOfImage = 0;
    uint32_t sizeOfHeaders = 0;
    uint16_t characteristics = 0;
    uint32_t directories = 0;
};

// Returns false so callers can write return refuse(...). error may be null.
bool refuse(std::string* error, const std::string& why)
{
    if (error) *error = why;
    return false;
}

bool readHeaders(const Bytes& f, Headers* h, std::string* error)
{
    if (f.get<uint16_t>(0) != kDosMagic) return refuse(error, "not a PE image (no MZ header)");
    // This is the offset of the PE signature, taken from the DOS header. An offset past the file
    // reads zero there and is refused as having no signature.
    size_t pe = f.get<uint32_t>(kDosLfanew);
    if (f.get<uint32_t>(pe) != kPeSignature) return refuse(error, "not a PE image (no PE signature)");
    h->fileHeader = pe + 4;
    if (f.get<uint16_t>(h->fileHeader) != kMachineAmd64) return refuse(error, "not an x64 image");
    h->sections = f.get<uint16_t>(h->fileHeader + 2);
    // The optional header follows the 20-byte file header, and the section table follows the
    // optional header's declared size.
    uint16_t optionalSize = f.get<uint16_t>(h->fileHeader + 16);
    h->characteristics = f.get<uint16_t>(h->fileHeader + 18);
    h->optional = h->fileHeader + kFileHeaderSize;
    h->sectionTable = h->optional + optionalSize;
    if (!(h->characteristics & kFileExecutableImage)) return refuse(error, "not an executable image");
    if (f.get<uint16_t>(h->optional) != kOptionalMagicPe32Plus) return refuse(error, "not a PE32+ (64-bit) image");
    h->entry = f.get<uint32_t>(h->optional + 16);
    h->imageBase = f.get<uint64_t>(h->optional + 24);
    h->sectionAlignment = f.get<uint32_t>(h->optional + 32);
    h->sizeOfImage = f.get<uint32_t>(h->optional + 56);
    h->sizeOfHeaders = f.get<uint32_t>(h->optional + 60);
    if (f.get<uint16_t>(h->optional + 68) != kSubsystemNative) return refuse(error, "not a native (kernel-mode) image");
    h->directories = f.get<uint32_t>(h->optional + kOptionalDirectoryCount);
    // Checked by division so a declared count near 2^32 cannot overflow a product: 240 bytes leave
    // (240 − 112) / 8 = 16 directories.
    if (optionalSize < kOptionalDirectories || (optionalSize - kOptionalDirectories) / kDirectorySize < h->directories)
        return refuse(error, std::to_string(h->directories) + " data directories, more than the optional header holds");
    if (!f.has(h->sectionTable, size_t(h->sections) * kSectionHeaderSize))
        return refuse(error, "section table beyond the end of the file");
    if (h->sectionAlignment < kPage || h->sectionAlignment % kPage)
        return refuse(error, "section alignment below the page size: sections would share pages");
    if (!h->sizeOfImage || h->sizeOfHeaders > h->sizeOfImage) return refuse(error, "image size out of range");
    return true;
}

// A data directory's address and size (zero when the image has none).
std::pair<uint32_t, uint32_t> directory(const Bytes& f, const Headers& h, Directory d)
{
    // Indexes at or past the declared count are treated as absent.
    if (uint32_t(d) >= h.directories) return {0, 0};
    size_t at = h.optional + kOptionalDirectories + size_t(d) * kDirectorySize;
    return {f.get<uint32_t>(at), f.get<uint32_t>(at + 4)};
}

struct Placed {
    std::string name;
    size_t va, length;
    uint32_t flags;
};

// The sections from the section table, each inside the image, none both
// writable and executable, none over the headers or another section.
bool readSections(const Bytes& f, const Headers& h, size_t imageSize, std::vector<Placed>* placed, std::string* error)
{
    // There is no data behind it; it only serves has(), to bound sections by the mapped image
    // size.
    Bytes m(nullptr, imageSize);
    for (uint16_t i = 0; i < h.sections; ++i) {
        size_t s = h.sectionTable + size_t(i) * kSectionHeaderSize;
        std::string name;
        for (size_t c = 0; c < kSectionNameSize && f.get<char>(s + c); ++c) name += f.get<char>(s + c);
        uint32_t virtualSize = f.get<uint32_t>(s + 8), va = f.get<uint32_t>(s + 12);
        uint32_t rawSize = f.get<uint32_t>(s + 16), rawAt = f.get<uint32_t>(s + 20);
        uint32_t flags = f.get<uint32_t>(s + 36);
        // A virtual size of zero falls back to the raw size, and the smaller of the two is copied.
        // A section with 0x600 raw and 0x500 virtual bytes copies 0x500; one with no raw data
        // copies nothing and stays zero in the fresh mapping.
        size_t length = virtualSize ? virtualSize : rawSize;
        size_t copy = std::min<size_t>(rawSize, length);
        if (va % h.sectionAlignment || !m.has(va, length) || (copy && !f.has(rawAt, copy)))
            return refuse(error, "section " + name + " out of range");
        if ((flags & kScnMemWrite) && (flags & kScnMemExecute))
            return refuse(error, "section " + name + " is both writable and executable");
        if (va < h.sizeOfHeaders) return refuse(error, "section " + name + " overlaps the headers");
        placed->push_back({name, va, length, flags});
    }
    // After sorting by address, each section need only be compared with the one before it. One at
    // 0x1000 of length 0x1200 and the next at 0x2000 overlap, since 0x2000 < 0x2200.
    std::vector<const Placed*> byAddress;
    for (const Placed& p : *placed) byAddress.push_back(&p);
    std::stable_sort(byAddress.begin(), byAddress.end(),
                     [](const Placed* a, const Placed* b) { return a->va < b->va; });
    for (size_t i = 1; i < byAddress.size(); ++i)
        if (byAddress[i]->va < byAddress[i - 1]->va + byAddress[i - 1]->length)
            return refuse(error, "sections " + byAddress[i - 1]->name + " and " + byAddress[i]->name + " overlap");
    return true;
}

const Placed* sectionAt(const std::vector<Placed>& placed, size_t rva)
{
    for (const Placed& p : placed)
        if (rva >= p.va && rva < p.va + p.length) return &p;
    return nullptr;
}

// Binds every import to the platform's export of that module and name. The
// import directory lies inside one section and ends with its null entry;
// each module's lookup and address tables lie inside the image.
bool bindImports(uint8_t* mem, size_t size, const std::vector<Placed>& placed, std::pair<uint32_t, uint32_t> dir,
                 std::string* error)
{
    auto [importAt, importSize] = dir;
    if (!importAt) return true;
    const Placed* home = sectionAt(placed, importAt);
    // Only the section holding the directory's start is checked, and against the directory's full
    // size.
    if (!home || size_t(importAt) + importSize > home->va + home->length)
        return refuse(error, "the import directory runs past its section");
    Bytes m(mem, size);
    std::string missing;
    for (size_t d = importAt;; d += kImportDescriptorSize) {
        // Each descriptor is 20 bytes. Running out of the directory before a descriptor with
        // neither name nor address table is an error.
        if (d + kImportDescriptorSize > size_t(importAt) + importSize)
            return refuse(error, "the import directory ends without its closing entry");
        // A descriptor holds the lookup table at offset 0, the module name at 12 and the address
        // table at 16.
        uint32_t lookup = m.get<uint32_t>(d), nameAt = m.get<uint32_t>(d + 12), iat = m.get<uint32_t>(d + 16);
        if (!nameAt && !iat) break;
        if (!m.has(nameAt, 1)) return refuse(error, "an imported module's name lies outside the image");
        std::string module = m.string(nameAt);
        // Without a lookup table, the address table is read instead. Each of its entries is read
        // before it is overwritten below with the bound address.
        if (!lookup) lookup = iat;
        for (size_t i = 0;; ++i) {
            if (!m.has(lookup + i * kThunkSize, kThunkSize))
                return refuse(error, "the import lookup table of " + module + " lies outside the image");
            uint64_t thunk = m.get<uint64_t>(lookup + i * kThunkSize);
            if (!thunk) break;
            if (!m.has(iat + i * kThunkSize, kThunkSize))
                return refuse(error, "the import address table of " + module + " lies outside the image");
            // A name entry points at a two-byte hint followed by the name, hence the + 2. An
            // ordinal is shown by its low 16 bits.
            std::string function = (thunk & kImportByOrdinal) ? "ordinal " + std::to_string(thunk & 0xFFFF)
                                                              : m.string(size_t(thunk & 0x7FFFFFFF) + 2);
            void* address = (thunk & kImportByOrdinal) ? nullptr : platform::findExport(module, function);
            if (!address) {
                // Unresolved imports are collected rather than stopping at the first, so the error
                // lists them all.
                missing += (missing.empty() ? "" : ", ") + module + "!" + function;
                continue;
            }
            uint64_t v = uint64_t(uintptr_t(address));
            std::memcpy(mem + iat + i * kThunkSize, &v, kThunkSize);
        }
    }
    if (!missing.empty()) return refuse(error, "imports the platform does not export: " + missing);
    return true;
}

int protectionOf(uint32_t flags)
{
    return ((flags & kScnMemRead) ? PROT_READ : 0) | ((flags & kScnMemWrite) ? PROT_WRITE : 0) |
           ((flags & kScnMemExecute) ? PROT_EXEC : 0);
}

}  // namespace

std::unique_ptr<DriverImage> DriverImage::load(const std::string& path, std::string* error, const Protect& protect)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        refuse(error, "cannot read " + path);
        return nullptr;
    }
    // The whole file is read into memory, and every later read of it goes through the
    // bounds-checked Bytes.
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bytes f(file.data(), file.size());
    Headers h;
    if (!readHeaders(f, &h, error)) return nullptr;
    if (directory(f, h, kDirTls).first) {
        refuse(error, "the image has thread-local storage, which kernel images cannot have");
        return nullptr;
    }

    std::unique_ptr<DriverImage> image(new DriverImage);
    image->size_ = pageUp(h.sizeOfImage);
    // The mapping is readable and writable while sections are copied, relocated and bound; the
    // final protections come later. An anonymous mapping starts zeroed.
    void* base = mmap(nullptr, image->size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) {
        refuse(error, "no address space for the image");
        return nullptr;
    }
    // Set at once so that every failure return below releases the mapping through the destructor.
    image->base_ = base;
    auto* mem = static_cast<uint8_t*>(base);
    Bytes m(mem, image->size_);

    // Headers and sections at their addresses.
    if (!f.has(0, h.sizeOfHeaders)) {
        refuse(error, "headers beyond the end of the file");
        return nullptr;
    }
    std::vector<Placed> placed;
    // All sections are validated before any byte is copied.
    if (!readSections(f, h, image->size_, &placed, error)) return nullptr;
    std::memcpy(mem, file.data(), h.sizeOfHeaders);
    for (uint16_t i = 0; i < h.sections; ++i) {
        size_t s = h.sectionTable + size_t(i) * kSectionHeaderSize;
        uint32_t rawSize = f.get<uint32_t>(s + 16), rawAt = f.get<uint32_t>(s + 20);
        // placed holds one entry per section table entry, in table order, so index i matches.
        size_t copy = std::min<size_t>(rawSize, placed[i].length);
        if (copy) std::memcpy(mem + placed[i].va, file.data() + rawAt, copy);
    }

    // Base relocations for wherever the image landed.
    int64_t delta = int64_t(uintptr_t(base) - h.imageBase);
    auto [relocAt, relocSize] = directory(f, h, kDirBaseReloc);
    // delta is nonzero when the mapping is not at the linked base, and then relocations are
    // required.
    if (delta && (!relocAt || (h.characteristics & kFileRelocsStripped))) {
        refuse(error, "the image has no relocations and cannot load at its preferred base");
        return nullptr;
    }
    // Each block starts with a page RVA and the block's byte count, 8 of them header, followed by
    // 2-byte entries.
    for (size_t block = relocAt; relocAt && block + 8 <= size_t(relocAt) + relocSize;) {
        uint32_t page = m.get<uint32_t>(block), blockSize = m.get<uint32_t>(block + 4);
        if (blockSize < 8 || !m.has(block, blockSize)) {
            refuse(error, "malformed base relocations");
            return nullptr;
        }
        for (size_t e = block + 8; e + 2 <= block + blockSize; e += 2) {
            uint16_t entry = m.get<uint16_t>(e);
            // The top 4 bits give the type and the low 12 the offset in the page: 0xA123 is type
            // 10 at page + 0x123.
            uint16_t type = entry >> 12;
            size_t at = size_t(page) + (entry & 0xFFF);
            if (type == kRelBasedAbsolute) continue;
            if (type != kRelBasedDir64 || !m.has(at, 8)) {
                refuse(error, "base relocation of type " + std::to_string(type) + " not supported");
                return nullptr;
            }
            uint64_t v = m.get<uint64_t>(at) + uint64_t(delta);
            std::memcpy(mem + at, &v, 8);
        }
        block += blockSize;
    }

    // Imports are bound after relocation and before protection, while the address table is still
    // writable.
    if (!bindImports(mem, image->size_, placed, directory(f, h, kDirImport), error)) return nullptr;

    // Protections from the section flags; the headers read-only. A range the
    // system would not protect so stops the load: the image would run with
    // its code writable or its data executable.
    Protect setProtection =
        protect ? protect : [](void* at, size_t length, int prot) { return mprotect(at, length, prot) == 0; };
    if (!setProtection(mem, pageUp(h.sizeOfHeaders), PROT_READ)) {
        refuse(error, "the headers could not be made read-only");
        return nullptr;
    }
    bool entryInCode = false;
    for (const Placed& p : placed) {
        // Rounding the length up cannot reach the next section. Every section starts on a page
        // boundary, the next starts no earlier than this one ends, and the image size is
        // page-rounded.
        if (!setProtection(mem + p.va, pageUp(p.length), protectionOf(p.flags))) {
            refuse(error, "section " + p.name + " could not be given its page protection");
            return nullptr;
        }
        // An entry outside every executable section is refused below.
        if ((p.flags & kScnMemExecute) && h.entry >= p.va && h.entry < p.va + p.length) entryInCode = true;
        if (p.flags & kScnMemDiscardable) image->discardable_.push_back({p.va, pageUp(p.length)});
    }
    if (!entryInCode) {
        refuse(error, "the entry point is not in an executable section");
        return nullptr;
    }
    image->entry_ = reinterpret_cast<DRIVER_INITIALIZE*>(mem + h.entry);
    platform::registerImage(base, image->size_);
    return image;
}

void DriverImage::discardInitSections()
{
    // The pages stay mapped with no access, so any later touch faults. The destructor still unmaps
    // them.
    for (const Range& r : discardable_) mprotect(static_cast<uint8_t*>(base_) + r.offset, r.length, PROT_NONE);
    discardable_.clear();
}

DriverImage::~DriverImage()
{
    // A load that failed before mmap leaves base_ null.
    if (!base_) return;
    platform::unregisterImage(base_);
    munmap(base_, size_);
}

}  // namespace host
