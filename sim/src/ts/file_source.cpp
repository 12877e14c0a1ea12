#include <sim/ts/source.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace sim::ts {

FileSource::FileSource(const std::string& path, uint32_t bitrateKbps) : bitrate_(bitrateKbps)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read transport stream file " + path);
    data_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (data_.size() < kPacketSize) throw std::runtime_error(path + ": not even one transport packet");
    // A file that ends in a partial packet loops from its last whole one.
    data_.resize(data_.size() / kPacketSize * kPacketSize);
}

void FileSource::fill(uint8_t* out, size_t length)
{
    while (length) {
        size_t n = std::min(length, data_.size() - at_);
        std::memcpy(out, data_.data() + at_, n);
        at_ = (at_ + n) % data_.size();
        out += n;
        length -= n;
    }
}

}  // namespace sim::ts
