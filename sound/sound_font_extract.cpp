#include "sound/sound_font_extract.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string_view>

namespace ravolin::sound {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The record sizes of the preset data's chunks, in the order the format lays them out.
constexpr std::size_t kPresetHeader = 38;
constexpr std::size_t kBag = 4;
constexpr std::size_t kModulator = 10;
constexpr std::size_t kGenerator = 4;
constexpr std::size_t kInstrument = 22;
constexpr std::size_t kSampleHeader = 46;
constexpr std::array<std::pair<std::string_view, std::size_t>, 9> kPresetChunks{{
    {"phdr", kPresetHeader},
    {"pbag", kBag},
    {"pmod", kModulator},
    {"pgen", kGenerator},
    {"inst", kInstrument},
    {"ibag", kBag},
    {"imod", kModulator},
    {"igen", kGenerator},
    {"shdr", kSampleHeader},
}};

constexpr std::uint16_t kKeyRange = 43;
constexpr std::uint16_t kInstrumentId = 41;
constexpr std::uint16_t kSampleId = 53;
// Every sample is followed by at least this many points of silence.
constexpr std::uint32_t kSampleGuardPoints = 46;
// Far beyond any General MIDI set's preset data: a larger size is a damaged file.
constexpr std::uint32_t kMaxPresetDataBytes = 64u << 20;

std::uint16_t u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t u32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// One chunk of the preset data: fixed-size records, the last a terminator.
struct Records {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0; // of a record
    std::size_t count = 0;
    const std::uint8_t* at(std::size_t i) const { return data + i * size; }
};

// What to keep of a preset or an instrument: its zones that play these keys (none: all).
struct KeyFilter {
    bool all = false;
    std::set<int> keys;
    void add(const KeyFilter& other) {
        all = all || other.all;
        keys.insert(other.keys.begin(), other.keys.end());
    }
};

class Reader {
public:
    explicit Reader(const std::filesystem::path& path)
        : file_(path, std::ios::binary), size_(fileSize(path)) {}
    bool ok() const { return file_.good() && size_ > 0; }
    std::uintmax_t size() const { return size_; }
    bool read(std::uintmax_t offset, std::size_t count, std::uint8_t* into) {
        if (offset > size_ || count > size_ - offset) {
            return false;
        }
        file_.seekg(static_cast<std::streamoff>(offset));
        file_.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(count));
        return static_cast<std::size_t>(file_.gcount()) == count;
    }

private:
    static std::uintmax_t fileSize(const std::filesystem::path& path) {
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        return error ? 0 : size;
    }
    std::ifstream file_;
    std::uintmax_t size_;
};

struct Chunk {
    std::uintmax_t offset = 0; // of its data
    std::uint32_t size = 0;
};

// The top level of the file: where the INFO list, the sample chunks and the preset data lie.
struct Layout {
    Chunk info, smpl, sm24, pdta;
};

std::optional<Layout> readLayout(Reader& in) {
    std::array<std::uint8_t, 12> head{};
    if (!in.read(0, head.size(), head.data()) || std::memcmp(head.data(), "RIFF", 4) != 0 ||
        std::memcmp(head.data() + 8, "sfbk", 4) != 0) {
        return std::nullopt;
    }
    const std::uintmax_t end =
        std::min<std::uintmax_t>(in.size(), 8 + std::uintmax_t{u32(&head[4])});
    Layout layout;
    for (std::uintmax_t at = 12; at + 12 <= end;) {
        std::array<std::uint8_t, 12> list{};
        if (!in.read(at, list.size(), list.data())) {
            return std::nullopt;
        }
        const std::uint32_t size = u32(&list[4]);
        if (std::memcmp(list.data(), "LIST", 4) != 0 || size < 4 || at + 8 + size > end) {
            return std::nullopt;
        }
        const std::string_view type(reinterpret_cast<const char*>(&list[8]), 4);
        const Chunk body{at + 12, size - 4};
        if (type == "INFO") {
            layout.info = body;
        } else if (type == "pdta") {
            layout.pdta = body;
        } else if (type == "sdta") {
            for (std::uintmax_t sub = body.offset; sub + 8 <= body.offset + body.size;) {
                std::array<std::uint8_t, 8> h{};
                if (!in.read(sub, h.size(), h.data())) {
                    return std::nullopt;
                }
                const Chunk c{sub + 8, u32(&h[4])};
                if (c.offset + c.size > body.offset + body.size) {
                    return std::nullopt;
                }
                if (std::memcmp(h.data(), "smpl", 4) == 0) {
                    layout.smpl = c;
                } else if (std::memcmp(h.data(), "sm24", 4) == 0) {
                    layout.sm24 = c;
                }
                sub = c.offset + c.size + (c.size & 1);
            }
        }
        at += 8 + size + (size & 1);
    }
    if (layout.info.size == 0 || layout.pdta.size == 0 || layout.smpl.size == 0 ||
        layout.pdta.size > kMaxPresetDataBytes) {
        return std::nullopt;
    }
    return layout;
}

// The nine chunks of the preset data, each checked for whole records and a terminator.
std::optional<std::array<Records, 9>> splitPresetData(const Bytes& pdta) {
    std::array<Records, 9> chunks;
    std::size_t at = 0;
    for (std::size_t i = 0; i < kPresetChunks.size(); ++i) {
        const auto [name, recordSize] = kPresetChunks[i];
        if (at + 8 > pdta.size() ||
            std::string_view(reinterpret_cast<const char*>(&pdta[at]), 4) != name) {
            return std::nullopt;
        }
        const std::uint32_t size = u32(&pdta[at + 4]);
        if (size > pdta.size() - at - 8 || size % recordSize != 0 || size / recordSize < 1) {
            return std::nullopt;
        }
        chunks[i] = {&pdta[at + 8], recordSize, size / recordSize};
        at += 8 + size;
    }
    return chunks;
}

// A bag's generators and modulators are [this bag's index, the next bag's); the next bag of
// the last one is the terminator.
struct Zone {
    std::size_t firstGen, endGen, firstMod, endMod;
};

class Extractor {
public:
    Extractor(const std::array<Records, 9>& c)
        : phdr_(c[0]), pbag_(c[1]), pmod_(c[2]), pgen_(c[3]), inst_(c[4]), ibag_(c[5]), imod_(c[6]),
          igen_(c[7]), shdr_(c[8]) {}

    bool build(std::span<const HeldPreset> held, std::uint32_t samplePoints) {
        for (std::size_t p = 0; p + 1 < phdr_.count; ++p) {
            const std::uint8_t* h = phdr_.at(p);
            const auto wanted = std::find_if(held.begin(), held.end(), [&](const HeldPreset& w) {
                return w.program == u16(h + 20) && w.bank == u16(h + 22);
            });
            if (wanted == held.end()) {
                continue;
            }
            KeyFilter filter{wanted->keys.empty(), {wanted->keys.begin(), wanted->keys.end()}};
            if (!addPreset(p, filter)) {
                return false;
            }
        }
        return !presetHeaders_.empty() && addInstruments() && addSamples(samplePoints);
    }

    // The ranges of source sample points kept, in the order of the new sample data.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sampleRanges() const {
        return sampleRanges_;
    }

    Bytes presetData() const {
        Bytes out;
        const std::array<const Bytes*, 9> chunks{&presetHeaders_, &pbags_, &pmods_,
                                                 &pgens_,         &insts_, &ibags_,
                                                 &imods_,         &igens_, &sampleHeaders_};
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            appendChunk(out, kPresetChunks[i].first, *chunks[i]);
        }
        return out;
    }

    static void appendChunk(Bytes& out, std::string_view id, const Bytes& body) {
        const std::size_t at = out.size();
        out.resize(at + 8);
        std::memcpy(&out[at], id.data(), 4);
        put32(&out[at + 4], static_cast<std::uint32_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        if (body.size() % 2 != 0) {
            out.push_back(0);
        }
    }

private:
    static bool zoneOf(const Records& bags, std::size_t bag, const Records& gens,
                       const Records& mods, Zone& zone) {
        if (bag + 1 >= bags.count) {
            return false;
        }
        zone = {u16(bags.at(bag)), u16(bags.at(bag + 1)), u16(bags.at(bag) + 2),
                u16(bags.at(bag + 1) + 2)};
        return zone.firstGen <= zone.endGen && zone.endGen < gens.count &&
               zone.firstMod <= zone.endMod && zone.endMod < mods.count;
    }

    // Whether a zone plays any key the filter keeps (a key range comes first where it is).
    static bool plays(const Records& gens, const Zone& zone, const KeyFilter& filter) {
        if (filter.all || zone.firstGen == zone.endGen) {
            return true;
        }
        const std::uint8_t* g = gens.at(zone.firstGen);
        if (u16(g) != kKeyRange) {
            return !filter.keys.empty();
        }
        const auto key = filter.keys.lower_bound(g[2]);
        return key != filter.keys.end() && *key <= g[3];
    }

    // The keys of `filter` inside the zone's key range.
    static KeyFilter within(const Records& gens, const Zone& zone, const KeyFilter& filter) {
        if (filter.all || zone.firstGen == zone.endGen ||
            u16(gens.at(zone.firstGen)) != kKeyRange) {
            return filter;
        }
        const std::uint8_t* g = gens.at(zone.firstGen);
        KeyFilter inside;
        for (int key : filter.keys) {
            if (key >= g[2] && key <= g[3]) {
                inside.keys.insert(key);
            }
        }
        return inside;
    }

    // The zone's last generator names what it plays (an instrument, a sample); a first zone
    // that names none is the global zone, and any other such zone is one players drop.
    static std::optional<std::size_t> target(const Records& gens, const Zone& zone,
                                             std::uint16_t oper, std::size_t count) {
        if (zone.firstGen == zone.endGen || u16(gens.at(zone.endGen - 1)) != oper) {
            return std::nullopt;
        }
        const std::size_t index = u16(gens.at(zone.endGen - 1) + 2);
        return index + 1 < count ? std::optional(index) : std::nullopt;
    }

    // Copies a zone's bag, generators and modulators, the last generator pointing to `to`.
    static void copyZone(const Records& gens, const Records& mods, const Zone& zone, Bytes& bags,
                         Bytes& outGens, Bytes& outMods, std::optional<std::size_t> to) {
        const std::size_t at = bags.size();
        bags.resize(at + kBag);
        put16(&bags[at], static_cast<std::uint32_t>(outGens.size() / kGenerator));
        put16(&bags[at + 2], static_cast<std::uint32_t>(outMods.size() / kModulator));
        outGens.insert(outGens.end(), gens.at(zone.firstGen), gens.at(zone.endGen));
        outMods.insert(outMods.end(), mods.at(zone.firstMod), mods.at(zone.endMod));
        if (to) {
            put16(&outGens[outGens.size() - kGenerator + 2], static_cast<std::uint32_t>(*to));
        }
    }

    // One level of the file: the preset headers with their zones, or the instruments with
    // theirs. A zone names what it plays (an instrument, a sample) in its last generator.
    struct Level {
        const Records& headers;
        std::size_t bagField;
        const Records& bags;
        const Records& gens;
        const Records& mods;
        std::uint16_t plays;
        std::size_t playedCount;
        Bytes& outHeaders;
        Bytes& outBags;
        Bytes& outGens;
        Bytes& outMods;
    };

    // Copies header h and those of its zones that play the filter's keys (its global zone
    // always); `keep` gives the new index of what a zone plays, told the keys it plays there.
    template <typename Keep>
    static bool copyHeader(const Level& level, std::size_t h, const KeyFilter& filter, Keep keep) {
        const std::size_t first = u16(level.headers.at(h) + level.bagField);
        const std::size_t end = u16(level.headers.at(h + 1) + level.bagField);
        if (first > end || end >= level.bags.count) {
            return false;
        }
        const std::size_t at = level.outHeaders.size();
        level.outHeaders.insert(level.outHeaders.end(), level.headers.at(h),
                                level.headers.at(h + 1));
        put16(&level.outHeaders[at + level.bagField],
              static_cast<std::uint32_t>(level.outBags.size() / kBag));
        for (std::size_t bag = first; bag < end; ++bag) {
            Zone zone{};
            if (!zoneOf(level.bags, bag, level.gens, level.mods, zone)) {
                return false;
            }
            const auto played = target(level.gens, zone, level.plays, level.playedCount);
            if (!played) {
                if (bag == first) {
                    copyZone(level.gens, level.mods, zone, level.outBags, level.outGens,
                             level.outMods, std::nullopt);
                }
                continue;
            }
            if (plays(level.gens, zone, filter)) {
                copyZone(level.gens, level.mods, zone, level.outBags, level.outGens, level.outMods,
                         keep(*played, within(level.gens, zone, filter)));
            }
        }
        return true;
    }

    bool addPreset(std::size_t p, const KeyFilter& filter) {
        const Level presets{phdr_,         24,          pbag_,          pgen_,  pmod_,
                            kInstrumentId, inst_.count, presetHeaders_, pbags_, pgens_,
                            pmods_};
        return copyHeader(presets, p, filter, [&](std::size_t instrument, const KeyFilter& keys) {
            const auto [entry, added] =
                instruments_.try_emplace(instrument, instruments_.size(), KeyFilter{});
            entry->second.second.add(keys);
            return entry->second.first;
        });
    }

    bool addInstruments() {
        std::vector<std::pair<std::size_t, KeyFilter>> ordered(instruments_.size());
        for (const auto& [source, kept] : instruments_) {
            ordered[kept.first] = {source, kept.second};
        }
        const Level instruments{inst_,       20,     ibag_,  igen_,  imod_, kSampleId,
                                shdr_.count, insts_, ibags_, igens_, imods_};
        for (const auto& [i, filter] : ordered) {
            if (!copyHeader(instruments, i, filter, [&](std::size_t sample, const KeyFilter&) {
                    return samples_.try_emplace(sample, samples_.size()).first->second;
                })) {
                return false;
            }
        }
        // The terminators, pointing past the last real records.
        terminate(insts_, inst_.at(inst_.count - 1), kInstrument, ibags_.size() / kBag);
        terminate(presetHeaders_, phdr_.at(phdr_.count - 1), kPresetHeader, pbags_.size() / kBag);
        terminateBag(pbags_, pgens_, pmods_);
        terminateBag(ibags_, igens_, imods_);
        pgens_.resize(pgens_.size() + kGenerator, 0);
        igens_.resize(igens_.size() + kGenerator, 0);
        pmods_.resize(pmods_.size() + kModulator, 0);
        imods_.resize(imods_.size() + kModulator, 0);
        return true;
    }

    // A header's bag index is its last field but the preset's three.
    static void terminate(Bytes& out, const std::uint8_t* source, std::size_t recordSize,
                          std::size_t bagIndex) {
        const std::size_t at = out.size();
        out.insert(out.end(), source, source + recordSize);
        put16(&out[at + (recordSize == kInstrument ? 20 : 24)],
              static_cast<std::uint32_t>(bagIndex));
    }
    static void terminateBag(Bytes& bags, const Bytes& gens, const Bytes& mods) {
        const std::size_t at = bags.size();
        bags.resize(at + kBag);
        put16(&bags[at], static_cast<std::uint32_t>(gens.size() / kGenerator));
        put16(&bags[at + 2], static_cast<std::uint32_t>(mods.size() / kModulator));
    }

    // Each sample's points and guard copied in turn; its start, end and loop moved with them.
    bool addSamples(std::uint32_t samplePoints) {
        std::vector<std::size_t> ordered(samples_.size());
        for (const auto& [source, index] : samples_) {
            ordered[index] = source;
        }
        std::uint32_t placed = 0;
        for (std::size_t s : ordered) {
            const std::uint8_t* h = shdr_.at(s);
            const std::uint32_t start = u32(h + 20);
            const std::uint32_t end = u32(h + 24);
            if (start > end || end > samplePoints) {
                return false;
            }
            // Its points up to the end point, which players read as the last, then silence: a
            // player that loads one sample at a time reads no further.
            const std::uint32_t stop = std::min(samplePoints, end + 1);
            // A loop outside its sample would point elsewhere once the sample moves.
            if (u32(h + 28) < start || u32(h + 32) < start || u32(h + 28) > stop ||
                u32(h + 32) > stop) {
                return false;
            }
            const std::size_t at = sampleHeaders_.size();
            sampleHeaders_.insert(sampleHeaders_.end(), h, h + kSampleHeader);
            std::uint8_t* out = &sampleHeaders_[at];
            for (std::size_t field : {20, 24, 28, 32}) {
                put32(out + field, u32(h + field) - start + placed);
            }
            const auto link = samples_.find(u16(h + 42));
            put16(out + 42, link == samples_.end() ? 0 : static_cast<std::uint32_t>(link->second));
            sampleRanges_.emplace_back(start, stop);
            placed += stop - start + kSampleGuardPoints;
        }
        const std::size_t at = sampleHeaders_.size();
        sampleHeaders_.insert(sampleHeaders_.end(), shdr_.at(shdr_.count - 1),
                              shdr_.at(shdr_.count - 1) + kSampleHeader);
        for (std::size_t field : {20, 24, 28, 32}) {
            put32(&sampleHeaders_[at + field], 0);
        }
        return true;
    }

    Records phdr_, pbag_, pmod_, pgen_, inst_, ibag_, imod_, igen_, shdr_;
    // By source index: the new index, and the keys its zones must play.
    std::map<std::size_t, std::pair<std::size_t, KeyFilter>> instruments_;
    std::map<std::size_t, std::size_t> samples_; // source index to new index
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sampleRanges_;
    Bytes presetHeaders_, pbags_, pmods_, pgens_, insts_, ibags_, imods_, igens_, sampleHeaders_;
};

} // namespace

std::optional<std::vector<std::uint8_t>> extractPresets(const std::filesystem::path& soundFont,
                                                        std::span<const HeldPreset> presets) {
    Reader in(soundFont);
    if (!in.ok()) {
        return std::nullopt;
    }
    const auto layout = readLayout(in);
    if (!layout) {
        return std::nullopt;
    }
    Bytes pdta(layout->pdta.size);
    if (!in.read(layout->pdta.offset, pdta.size(), pdta.data())) {
        return std::nullopt;
    }
    const auto chunks = splitPresetData(pdta);
    if (!chunks) {
        return std::nullopt;
    }
    Extractor extractor(*chunks);
    const std::uint32_t points = layout->smpl.size / 2;
    if (!extractor.build(presets, points)) {
        return std::nullopt;
    }
    // The 24-bit part only where it is whole, as players take it.
    const bool with24 = layout->sm24.size >= points && layout->sm24.size <= points + 1;
    std::size_t kept = 0;
    for (const auto& [from, to] : extractor.sampleRanges()) {
        kept += to - from + kSampleGuardPoints;
    }
    const Bytes pdtaOut = extractor.presetData();
    const std::size_t smplSize = 2 * kept;
    const std::size_t sm24Size = with24 ? kept + (kept & 1) : 0;
    const std::size_t sdtaSize = 4 + 8 + smplSize + (with24 ? 8 + sm24Size : 0);
    const std::size_t infoSize = layout->info.size + (layout->info.size & 1);
    const std::size_t riffSize = 4 + (12 + infoSize) + (12 + sdtaSize) + (12 + pdtaOut.size());

    // Laid out once, the samples read straight into their place: the file is megabytes.
    Bytes file(8 + riffSize);
    std::size_t at = 0;
    const auto header = [&](std::string_view id, std::size_t size, std::string_view type = {}) {
        std::memcpy(&file[at], id.data(), 4);
        put32(&file[at + 4], static_cast<std::uint32_t>(size));
        at += 8;
        if (!type.empty()) {
            std::memcpy(&file[at], type.data(), 4);
            at += 4;
        }
    };
    header("RIFF", riffSize, "sfbk");
    header("LIST", 4 + infoSize, "INFO");
    if (!in.read(layout->info.offset, layout->info.size, &file[at])) {
        return std::nullopt;
    }
    at += infoSize;
    header("LIST", sdtaSize, "sdta");
    header("smpl", smplSize);
    for (const auto& [from, to] : extractor.sampleRanges()) {
        const std::size_t bytes = 2 * std::size_t{to - from};
        if (!in.read(layout->smpl.offset + 2 * std::uintmax_t{from}, bytes, &file[at])) {
            return std::nullopt;
        }
        at += bytes + 2 * kSampleGuardPoints; // left zero
    }
    if (with24) {
        header("sm24", sm24Size);
        for (const auto& [from, to] : extractor.sampleRanges()) {
            if (!in.read(layout->sm24.offset + from, to - from, &file[at])) {
                return std::nullopt;
            }
            at += to - from + kSampleGuardPoints;
        }
        at += kept & 1;
    }
    header("LIST", 4 + pdtaOut.size(), "pdta");
    std::memcpy(&file[at], pdtaOut.data(), pdtaOut.size());
    return file;
}

} // namespace ravolin::sound
