/*
 * Turns the scan records into JSON trees and back, and a whole scan result into text and back.
 * Encoding starts at the ScanResult and calls down through the nested records; decoding walks the
 * same shape, checking names, ranges and required keys as it goes. The first field that does not
 * fit throws, and the exception unwinds the entire decode, so no half-filled record comes out.
 * Optional fields are written only when they are set, and each decoder gives a missing one the
 * meaning its encoder had in mind when it left the key out.
 */
#include "model/codec.hpp"

#include <algorithm>
#include <cstdint>

namespace brimvale::Codec {

using namespace Json;

namespace {

// A scan counts files, bytes and seconds from zero up; a result file anyone can write may hold
// any figure, and one below zero reads as none, as a count the disk reports below zero does. Sizes
// at the top of the range stay as they are: the sums over them stop there.
std::int64_t count(std::int64_t value) {
    // The template argument is spelled out because value and the literal 0 differ in type, so
    // std::max could not deduce one. -5 gives 0, and 7 stays 7.
    return std::max<std::int64_t>(value, 0);
}
std::int64_t requireCount(const json& o, std::string_view key) {
    return count(requireInt64(o, key));
}
std::optional<std::int64_t> optionalCount(const json& o, std::string_view key) {
    // Absent stays absent and is not turned into 0. Finding::reclaim depends on the difference:
    // without a figure it falls back to bytes, while a 0 is taken as it stands.
    if (auto value = optionalInt64(o, key)) return count(*value);
    return std::nullopt;
}
double duration(double seconds) {
    // Written as a test for greater than zero so that a NaN, which fails every such comparison,
    // also comes out as 0.
    return seconds > 0 ? seconds : 0;
}

}  // namespace

json encode(const CleanAction& a) {
    json inner = json::object();
    // The kind is the single key and its value an object, empty for a plain kind: {"trash": {}}
    // against {"command": {"_0": ["a", "b"]}}. Arguments left on a kind that does not use them are
    // not written, just as equality ignores them.
    if (a.hasArguments()) inner["_0"] = a.arguments;
    json out = json::object();
    out[std::string(CleanAction::caseName(a.kind))] = std::move(inner);
    return out;
}

CleanAction decodeCleanAction(const json& v) {
    object(v, "action");
    std::optional<CleanAction::Kind> kind;
    const json* inner = nullptr;
    int found = 0;
    for (auto it = v.begin(); it != v.end(); ++it) {
        // Keys that name no kind are passed over, not refused, so the count covers known kinds
        // alone.
        if (auto k = CleanAction::kindFromName(it.key())) {
            ++found;
            kind = k;
            inner = &it.value();
        }
    }
    // No known kind, or two of them, is refused. Past this check both kind and inner are set,
    // which the dereferences below rely on.
    if (found != 1) throw DecodeError("Invalid number of keys found, expected one.");
    object(*inner, "action");
    CleanAction action(*kind);
    // The argument list is required for the two command kinds. For the others a "_0" is ignored.
    if (action.hasArguments()) action.arguments = strings(require(*inner, "_0"), "_0");
    return action;
}

json encode(const Part& p) {
    return build({{"label", p.label}, {"bytes", p.bytes}});
}

Part decodePart(const json& v) {
    return Part{requireString(v, "label"), requireCount(v, "bytes")};
}

json encode(const Finding& f) {
    json out = build({
        {"id", f.id},
        {"section", std::string(Sections::rawValue(f.section))},
        {"group", f.group},
        {"title", f.title},
        {"detail", f.detail},
        {"paths", f.paths},
        {"bytes", f.bytes},
        {"safety", Safeties::value(f.safety)},
        {"action", encode(f.action)},
        {"inPlan", f.inPlan},
    });
    // From here on a key is present only if the field is set. The test is for presence, not value,
    // so a frees of 0 is still written and reads back as 0.
    if (f.lastUsed) out["lastUsed"] = dateValue(*f.lastUsed);
    if (f.breakdown) out["breakdown"] = encodeList(*f.breakdown);
    if (f.app) out["app"] = *f.app;
    if (f.frees) out["frees"] = *f.frees;
    return out;
}

Finding decodeFinding(const json& v) {
    Finding f;
    f.id = requireString(v, "id");
    auto section = Sections::fromRaw(requireString(v, "section"));
    // A name outside the section table fails the finding, and with it the list and the document
    // that hold it. A section added to the enum therefore makes documents that use it unreadable
    // to a build without it.
    if (!section) throw DecodeError("unknown section");
    f.section = *section;
    f.group = requireString(v, "group");
    f.title = requireString(v, "title");
    f.detail = requireString(v, "detail");
    f.paths = strings(require(v, "paths"), "paths");
    f.bytes = requireCount(v, "bytes");
    auto safety = Safeties::fromValue(requireInt64(v, "safety"));
    // Only 0 to 3 map to a safety level. A 4 is refused, not brought down to info, unlike the
    // sizes, which are corrected.
    if (!safety) throw DecodeError("safety out of range");
    f.safety = *safety;
    f.action = decodeCleanAction(require(v, "action"));
    f.lastUsed = optionalDate(v, "lastUsed");
    f.inPlan = requireBool(v, "inPlan");
    // An empty list stays empty here: only the constructor folds it into absent.
    if (auto* b = optional(v, "breakdown")) f.breakdown = decodeList<Part>(*b, "breakdown", decodePart);
    f.app = optionalString(v, "app");
    f.frees = optionalCount(v, "frees");
    return f;
}

json encode(const RelatedFile& r) {
    return build({{"path", r.path}, {"bytes", r.bytes}, {"kind", r.kind}});
}

RelatedFile decodeRelatedFile(const json& v) {
    return RelatedFile{requireString(v, "path"), requireCount(v, "bytes"), requireString(v, "kind")};
}

json encode(const AppInfo& a) {
    json out = build({
        {"name", a.name},
        {"bundleID", a.bundleID},
        {"path", a.path},
        {"version", a.version},
        {"bytes", a.bytes},
        {"source", std::string(AppSources::text(a.source))},
        {"related", encodeList(a.related)},
        {"isProtected", a.isProtected},
    });
    if (a.lastUsed) out["lastUsed"] = dateValue(*a.lastUsed);
    if (a.caskToken) out["caskToken"] = *a.caskToken;
    return out;
}

AppInfo decodeAppInfo(const json& v) {
    AppInfo a;
    a.name = requireString(v, "name");
    a.bundleID = requireString(v, "bundleID");
    a.path = requireString(v, "path");
    a.version = requireString(v, "version");
    a.bytes = requireCount(v, "bytes");
    a.lastUsed = optionalDate(v, "lastUsed");
    auto source = AppSources::fromText(requireString(v, "source"));
    if (!source) throw DecodeError("unknown application source");
    a.source = *source;
    a.caskToken = optionalString(v, "caskToken");
    // Required even for an app with nothing related, since encode writes an empty array in that
    // case.
    a.related = decodeList<RelatedFile>(require(v, "related"), "related", decodeRelatedFile);
    a.isProtected = requireBool(v, "isProtected");
    return a;
}

// A capacity not read is said only where it happened: a document written before it could be said,
// or by a reader that ignores it, still has every key it requires.
json encode(const VolumeInfo& v) {
    json out = build({{"name", v.name}, {"total", v.total}, {"free", v.free}, {"purgeable", v.purgeable}});
    if (!v.capacityRead) out["capacityRead"] = false;
    return out;
}

VolumeInfo decodeVolumeInfo(const json& v) {
    // Braces fix the evaluation order from left to right, so the fields are checked in the order
    // listed. A missing capacityRead means true, the counterpart of encode, which writes the key
    // only for false.
    return VolumeInfo{requireString(v, "name"), requireCount(v, "total"), requireCount(v, "free"),
                      requireCount(v, "purgeable"), optionalBool(v, "capacityRead").value_or(true)};
}

json encode(const MountedVolume& m) {
    json out = build({
        {"path", m.path},
        {"name", m.name},
        {"total", m.total},
        {"free", m.free},
        {"kind", std::string(VolumeKinds::name(m.kind))},
        {"format", m.format},
        {"ejectable", m.ejectable},
        {"readOnly", m.readOnly},
    });
    if (m.imagePath) out["imagePath"] = *m.imagePath;
    if (!m.capacityRead) out["capacityRead"] = false;
    return out;
}

MountedVolume decodeMountedVolume(const json& v) {
    MountedVolume m;
    m.path = requireString(v, "path");
    m.name = requireString(v, "name");
    m.total = requireCount(v, "total");
    m.free = requireCount(v, "free");
    auto kind = VolumeKinds::fromName(requireString(v, "kind"));
    // As with a section, an unknown name has no fallback kind and ends the decode.
    if (!kind) throw DecodeError("unknown volume kind");
    m.kind = *kind;
    m.format = requireString(v, "format");
    m.ejectable = requireBool(v, "ejectable");
    m.readOnly = requireBool(v, "readOnly");
    m.imagePath = optionalString(v, "imagePath");
    m.capacityRead = optionalBool(v, "capacityRead").value_or(true);
    return m;
}

json encode(const Moved& m) {
    json out = build({{"from", m.from}, {"to", m.to}});
    // Without an identity only the two paths are written. With one, device and inode are always
    // there and the rest only where set. The decoder accepts at most one of born, changed and
    // generation, and no generation of 0, so callers must keep to that for the record to read
    // back.
    if (m.identity) {
        out["device"] = m.identity->device;
        out["inode"] = m.identity->inode;
        if (m.identity->born) out["born"] = *m.identity->born;
        if (m.identity->changed) out["changed"] = *m.identity->changed;
        if (m.identity->generation) out["generation"] = *m.identity->generation;
        if (m.identity->planned) out["planned"] = true;
        if (m.identity->fileSystem) out["fileSystem"] = *m.identity->fileSystem;
    }
    return out;
}

Moved decodeMoved(const json& v) {
    Moved m{requireString(v, "from"), requireString(v, "to")};
    // Both or neither: half an identity is not one this program wrote.
    const std::optional<std::uint64_t> device = optionalUInt64(v, "device");
    const std::optional<std::uint64_t> inode = optionalUInt64(v, "inode");
    if (device.has_value() != inode.has_value()) throw DecodeError("moved: device and inode go together");
    const std::optional<std::int64_t> born = optionalInt64(v, "born");
    const std::optional<std::int64_t> changed = optionalInt64(v, "changed");
    const std::optional<std::uint64_t> generation = optionalUInt64(v, "generation");
    // Each of the three only qualifies a device and inode, so a record with just from, to and born
    // is refused.
    if ((born || changed || generation) && !device)
        throw DecodeError("moved: a birth goes with a device and inode");
    // Turning each presence into 0 or 1 lets the sum count them: born alone gives 1 and passes,
    // born with changed gives 2 and throws.
    if (int(born.has_value()) + int(changed.has_value()) + int(generation.has_value()) > 1)
        throw DecodeError("moved: one birth only");
    // None this program writes is 0 (what a file system without them gives) or wider than 32 bits.
    if (generation && (*generation == 0 || *generation > UINT32_MAX))
        throw DecodeError("moved: not a generation number");
    if (device) {
        // The generation starts out absent and is filled in on the next line, because it is read
        // as 64 bits and kept as 32. The range check above has already run, so the cast loses
        // nothing.
        m.identity = Moved::Identity{*device, *inode, born, changed, std::nullopt};
        if (generation) m.identity->generation = std::uint32_t(*generation);
        m.identity->planned = optionalBool(v, "planned").value_or(false);
        m.identity->fileSystem = optionalUInt64(v, "fileSystem");
    } else if (v.contains("fileSystem")) {
        throw DecodeError("moved: a file system goes with a device and inode");
    }
    return m;
}

json encode(const ScanResult& r) {
    json tree = json::object();
    // The paths become the keys of one object, so the decoder gets them back from the keys and
    // reads each value as a size.
    for (const auto& [path, bytes] : r.tree) tree[path] = bytes;
    return build({
        {"volume", encode(r.volume)},
        {"findings", encodeList(r.findings)},
        {"apps", encodeList(r.apps)},
        {"volumes", encodeList(r.volumes)},
        {"tree", std::move(tree)},
        {"home", r.home},
        {"filesScanned", r.filesScanned},
        {"duration", r.duration},
        {"fullDiskAccess", r.fullDiskAccess},
        {"notes", r.notes},
    });
}

ScanResult decodeScanResult(const json& v) {
    ScanResult r;
    r.volume = decodeVolumeInfo(require(v, "volume"));
    r.findings = decodeList<Finding>(require(v, "findings"), "findings", decodeFinding);
    r.apps = decodeList<AppInfo>(require(v, "apps"), "apps", decodeAppInfo);
    r.volumes = decodeList<MountedVolume>(require(v, "volumes"), "volumes", decodeMountedVolume);
    // Holds a reference into v, so the loop below walks the caller's tree without copying it.
    const json& tree = object(require(v, "tree"), "tree");
    r.tree.reserve(tree.size());
    for (auto it = tree.begin(); it != tree.end(); ++it) r.tree[it.key()] = count(int64(it.value(), "tree"));
    r.home = requireString(v, "home");
    r.filesScanned = requireCount(v, "filesScanned");
    r.duration = duration(requireNumber(v, "duration"));
    r.fullDiskAccess = requireBool(v, "fullDiskAccess");
    r.notes = strings(require(v, "notes"), "notes");
    return r;
}

}  // namespace brimvale::Codec

namespace brimvale::ScanResults {

std::string toJsonText(const ScanResult& result) {
    const Json::Document document(Codec::encode(result));
    const std::string plain = Json::dump(*document, true);
    // Slashes only occur inside strings, so escaping every one matches the platform encoder's form.
    std::string out;
    // One extra byte per sixteen is only a starting size. Text with more slashes makes the string
    // grow and comes out the same.
    out.reserve(plain.size() + plain.size() / 16);
    for (char c : plain) {
        // The path a/b is written as a\/b. JSON gives both spellings the same meaning, so
        // fromJsonText needs no step to undo this.
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

std::optional<ScanResult> fromJsonText(std::string_view text, std::string* error) {
    auto parsed = Json::parse(text);
    if (!parsed) {
        // The caller may pass no error string, so it is checked before the write.
        if (error) *error = "not JSON";
        return std::nullopt;
    }
    // The decode runs inside attempt because it reports bad fields by throwing, while callers of
    // this function expect an empty result. The lambda borrows parsed, which lives until the
    // return.
    return Json::attempt([&] { return Codec::decodeScanResult(*parsed); }, error);
}

}  // namespace brimvale::ScanResults
