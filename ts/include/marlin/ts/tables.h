// The PSI/SI tables a multiplex carries, built with libdvbpsi: the program
// association table, a program map table per service, the service
// description table (names and providers) and the network information table.
// Each table comes back as its complete sections (table id to CRC).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace marlin::ts {

using Section = std::vector<uint8_t>;

// DVB service types.
enum class ServiceType : uint8_t { Tv = 0x01, Radio = 0x02 };

// Stream types of the program map table this system writes and reads.
constexpr uint8_t kStreamMpeg2Video = 0x02;
constexpr uint8_t kStreamMpeg2Audio = 0x04;
constexpr uint8_t kStreamPrivatePes = 0x06;

struct Component {
    uint16_t pid = 0;
    uint8_t streamType = 0;
};

struct Program {
    uint16_t number = 0;  // the service id
    uint16_t pmtPid = 0;
    uint16_t pcrPid = 0;
    std::vector<Component> components;
};

struct ServiceDescription {
    uint16_t id = 0;
    ServiceType type = ServiceType::Tv;
    std::string name;
    std::string provider;
};

// The programs with their PMT PIDs; a network PID other than 0 goes in as
// program 0.
std::vector<Section> patSections(uint16_t transportStreamId, const std::vector<Program>& programs,
                                 uint16_t networkPid = 0, uint8_t version = 0);
std::vector<Section> pmtSections(const Program& program, uint8_t version = 0);
// The SDT of the multiplex itself (actual transport stream).
std::vector<Section> sdtSections(uint16_t transportStreamId, uint16_t originalNetworkId,
                                 const std::vector<ServiceDescription>& services, uint8_t version = 0);
// The NIT of the actual network: its name, and the multiplex with the list
// of its services.
std::vector<Section> nitSections(uint16_t networkId, const std::string& networkName, uint16_t transportStreamId,
                                 const std::vector<ServiceDescription>& services, uint8_t version = 0);

// A name as DVB text: plain when it is ASCII, else marked as UTF-8. Names
// longer than a descriptor holds are cut.
std::vector<uint8_t> dvbText(const std::string& text, size_t max);
// DVB text back to UTF-8: the character-table byte is taken off, UTF-8 is
// kept, other tables are read as Latin-1; control codes are dropped.
std::string fromDvbText(const uint8_t* data, size_t length);

}  // namespace marlin::ts
