/*
 * Loads the single plug-in in a VST3 bundle or VST2 shared library through JUCE's format manager
 * and reports what a host would see of it as nested var objects ready for JSON. PluginLoader picks
 * the format from the file extension and requires exactly one plug-in description before it
 * creates an instance. describeIdentity prepares that instance, gathers JUCE's generic view and
 * then adds format-level detail: for VST3 it opens the bundle's library again and queries the
 * factory, and for VST2 it reads the AEffect structure and dispatcher. readPluginChunk and
 * writePluginChunk move the plug-in's own state chunk out of and into the wrapping that each
 * format puts around it.
 */
#include "HostedPlugin.h"

#include "Vst2Interface.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <dlfcn.h>

namespace ovelle::testtools
{

namespace
{

// Produces uppercase hex with no separators, because the group size is 0; for example, the bytes
// 0xab, 0x01 become "AB01".
juce::String toHex (const juce::uint8* bytes, size_t size)
{
    return juce::String::toHexString (bytes, static_cast<int> (size), 0).toUpperCase();
}

// Reads four bytes with the first one as most significant; for example, bytes 12 34 56 78 give
// 0x12345678.
juce::uint32 bigEndianCode (const void* bytes)
{
    return juce::ByteOrder::bigEndianInt (bytes);
}

//==============================================================================
// VST3: the module's factory, asked directly for what a VST3 host reads
// before it creates anything: vendor, class IDs, categories and versions.

class ModuleHandle
{
public:
    // handle stays null when dlopen fails, and find then returns null for every symbol. RTLD_LOCAL
    // keeps the library's symbols out of the global lookup.
    explicit ModuleHandle (const juce::File& library)
        : handle (dlopen (library.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_LOCAL))
    {
    }
    // Drops the reference that the constructor took. A module that is already loaded elsewhere
    // stays loaded.
    ~ModuleHandle()
    {
        if (handle != nullptr)
            dlclose (handle);
    }
    // Copying is deleted so that each successful dlopen is matched by exactly one dlclose.
    ModuleHandle (const ModuleHandle&) = delete;
    ModuleHandle& operator= (const ModuleHandle&) = delete;

    // Returns null both for a missing symbol and for a module that failed to open.
    void* find (const char* symbol) const
    {
        return handle != nullptr ? dlsym (handle, symbol) : nullptr;
    }

private:
    // Null when dlopen failed.
    void* handle;
};

// Deleter for unique_ptr that gives back the reference that GetPluginFactory or queryInterface
// handed out, instead of deleting the object.
struct FactoryRelease
{
    void operator() (Steinberg::FUnknown* object) const { object->release(); }
};

// Looks only in the Linux x86_64 folder of the bundle. Zero or several .so files both yield an
// empty File, which the caller treats as "no library".
juce::File findVst3Library (const juce::File& bundle)
{
    const auto folder = bundle.getChildFile ("Contents").getChildFile ("x86_64-linux");
    const auto libraries = folder.findChildFiles (juce::File::findFiles, false, "*.so");
    return libraries.size() == 1 ? libraries.getFirst() : juce::File();
}

// The 16-byte class ID becomes 32 hex characters. vVst3UniqueId later parses that text back into
// bytes.
juce::var describeVst3Class (const Steinberg::PClassInfo2& info)
{
    auto* object = new juce::DynamicObject();
    object->setProperty (
        "classId", toHex (reinterpret_cast<const juce::uint8*> (info.cid), sizeof (info.cid)));
    object->setProperty ("category", juce::String (info.category));
    object->setProperty ("name", juce::String (info.name));
    object->setProperty ("subCategories", juce::String (info.subCategories));
    object->setProperty ("vendor", juce::String (info.vendor));
    object->setProperty ("version", juce::String (info.version));
    return object;
}

// The module is already loaded and initialised by JUCE's hosting when this
// runs; dlopen only takes another reference to it.
juce::var describeVst3Factory (const juce::File& bundle)
{
    // On each failure below, the object is returned with whatever properties it already has, so
    // callers always get an object and never a void var.
    auto* object = new juce::DynamicObject();
    const auto library = findVst3Library (bundle);
    if (library == juce::File())
        return object;
    // Declared before the factory pointers, so it is destroyed after them: both release() calls
    // run while the library is still referenced.
    const ModuleHandle module (library);
    using GetFactory = Steinberg::IPluginFactory* (*)();
    auto* getFactory = reinterpret_cast<GetFactory> (module.find ("GetPluginFactory"));
    if (getFactory == nullptr)
        return object;

    const std::unique_ptr<Steinberg::IPluginFactory, FactoryRelease> factory (getFactory());
    if (factory == nullptr)
        return object;

    // vendor, url and email are only set when the factory answers kResultOk.
    Steinberg::PFactoryInfo factoryInfo;
    if (factory->getFactoryInfo (&factoryInfo) == Steinberg::kResultOk)
    {
        object->setProperty ("vendor", juce::String (factoryInfo.vendor));
        object->setProperty ("url", juce::String (factoryInfo.url));
        object->setProperty ("email", juce::String (factoryInfo.email));
    }

    // PClassInfo2 (sub-categories, vendor, version) is only available through IPluginFactory2. A
    // factory without it yields no "classes" property.
    Steinberg::IPluginFactory2* factory2 = nullptr;
    if (factory->queryInterface (Steinberg::IPluginFactory2::iid,
                                 reinterpret_cast<void**> (&factory2)) != Steinberg::kResultOk ||
        factory2 == nullptr)
        return object;
    // Declared after factory, so it is released first.
    const std::unique_ptr<Steinberg::IPluginFactory2, FactoryRelease> releaseFactory2 (factory2);

    juce::Array<juce::var> classes;
    // Classes whose getClassInfo2 fails are skipped, so an entry's position in "classes" need not
    // equal its factory index.
    for (Steinberg::int32 i = 0; i < factory2->countClasses(); ++i)
    {
        Steinberg::PClassInfo2 info;
        if (factory2->getClassInfo2 (i, &info) == Steinberg::kResultOk)
            classes.add (describeVst3Class (info));
    }
    object->setProperty ("classes", classes);
    return object;
}

// The audio component's class ID ends with the manufacturer and plug-in codes.
juce::var vst3UniqueId (const juce::var& factory)
{
    // Uses the first "Audio Module Class" entry whose last four ID bytes (offset 12) are
    // printable. For example, an ID ending 41 42 43 44 gives "ABCD". If no entry qualifies, the
    // result is a void var.
    for (const auto& entry : *factory["classes"].getArray())
    {
        if (entry["category"].toString() != "Audio Module Class")
            continue;
        juce::MemoryBlock cid;
        cid.loadFromHexString (entry["classId"].toString());
        if (cid.getSize() == 16)
            if (auto code = fourCharCode (bigEndianCode (cid.begin() + 12)))
                return *code;
    }
    return {};
}

//==============================================================================
// VST2: the effect structure and the dispatcher's answers, as a VST2 host
// reads them.

Vst2::AEffect* getEffect (juce::AudioPluginInstance& instance)
{
    // JUCE calls visitVSTClient only for a VST2 instance, so effect stays null for any other
    // format.
    struct Visitor final : juce::ExtensionsVisitor
    {
        void visitVSTClient (const VSTClient& client) override
        {
            effect = reinterpret_cast<Vst2::AEffect*> (client.getAEffectPtr());
        }
        Vst2::AEffect* effect = nullptr;
    } visitor;
    instance.getExtensions (visitor);
    return visitor.effect;
}

// The buffer is zeroed so that a plug-in that writes nothing yields an empty string. 256 bytes
// leaves room beyond a plug-in's terminating null.
juce::String dispatchString (Vst2::AEffect& effect, int opcode)
{
    char text[256] = {};
    effect.dispatcher (&effect, opcode, 0, 0, text, 0.0f);
    return juce::String (juce::CharPointer_UTF8 (text));
}

// The result is an empty object when the instance exposes no AEffect.
juce::var describeVst2Effect (juce::AudioPluginInstance& instance)
{
    auto* object = new juce::DynamicObject();
    auto* effect = getEffect (instance);
    if (effect == nullptr)
        return object;

    // A uniqueID with any non-printable byte is stored as an empty string.
    object->setProperty (
        "uniqueId",
        fourCharCode (static_cast<juce::uint32> (effect->uniqueID)).value_or (juce::String()));
    object->setProperty ("version", effect->version);
    object->setProperty ("numInputs", effect->numInputs);
    object->setProperty ("numOutputs", effect->numOutputs);
    object->setProperty ("numParams", effect->numParams);
    object->setProperty ("numPrograms", effect->numPrograms);
    object->setProperty ("initialDelay", effect->initialDelay);
    // Each flag bit becomes a separate boolean.
    object->setProperty ("hasEditor", (effect->flags & Vst2::effFlagsHasEditor) != 0);
    object->setProperty ("programChunks", (effect->flags & Vst2::effFlagsProgramChunks) != 0);
    object->setProperty ("noSoundInStop", (effect->flags & Vst2::effFlagsNoSoundInStop) != 0);
    // The category is the dispatcher's return value itself, not a string.
    object->setProperty ("category", static_cast<int> (effect->dispatcher (
                                         effect, Vst2::effGetPlugCategory, 0, 0, nullptr, 0.0f)));
    object->setProperty ("effectName", dispatchString (*effect, Vst2::effGetEffectName));
    object->setProperty ("vendor", dispatchString (*effect, Vst2::effGetVendorString));
    object->setProperty ("product", dispatchString (*effect, Vst2::effGetProductString));
    // The vendor version is likewise the raw dispatcher return value.
    object->setProperty ("vendorVersion",
                         static_cast<int> (effect->dispatcher (effect, Vst2::effGetVendorVersion, 0,
                                                               0, nullptr, 0.0f)));
    return object;
}

//==============================================================================
// VST3 state: JUCE's host keeps the component's state base64-encoded in an
// XML element; the plug-in's wrapper puts the processor's chunk first in it.

constexpr auto vst3ComponentState = "IComponent";

// JUCE's VST3 host state is XML stored in the AudioProcessor binary wrapping. The result is null
// when the bytes are not in that form.
std::unique_ptr<juce::XmlElement> readVst3HostState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);
    return juce::AudioProcessor::getXmlFromBinary (hostState.getData(),
                                                   static_cast<int> (hostState.getSize()));
}

} // namespace

//==============================================================================
juce::String formatName (PluginFormat format)
{
    // These strings must equal the getName() of JUCE's VST3 and VST2 formats, because load selects
    // the format by comparing names.
    return format == PluginFormat::vst3 ? "VST3" : "VST";
}

// Reads the bytes from most significant to least. Any byte outside printable ASCII 0x20–0x7e
// rejects the whole code; because char is compared after the cast, bytes of 0x80 and above fail
// the test too. For example, 0x41424344 gives "ABCD" and 0 gives nullopt.
std::optional<juce::String> fourCharCode (juce::uint32 code)
{
    juce::String text;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const auto c = static_cast<char> ((code >> shift) & 0xff);
        if (c < 0x20 || c > 0x7e)
            return std::nullopt;
        text += juce::String::charToString (static_cast<juce::juce_wchar> (c));
    }
    return text;
}

// The manager owns the formats added here, and load searches them by name.
PluginLoader::PluginLoader()
{
    formats.addFormat (new juce::VST3PluginFormat());
    formats.addFormat (new juce::VSTPluginFormat());
}

// error is set on each nullopt path; when instance creation fails, createPluginInstance writes the
// message.
std::optional<HostedPlugin> PluginLoader::load (const juce::File& module, double sampleRate,
                                                int blockSize, juce::String& error)
{
    if (!module.exists())
    {
        error = "no plug-in module at " + module.getFullPathName();
        return std::nullopt;
    }

    HostedPlugin plugin;
    plugin.module = module;
    // Any extension other than .vst3 is treated as VST2.
    plugin.format = module.hasFileExtension ("vst3") ? PluginFormat::vst3 : PluginFormat::vst2;

    juce::AudioPluginFormat* format = nullptr;
    for (auto* candidate : formats.getFormats())
        if (candidate->getName() == formatName (plugin.format))
            format = candidate;
    // Both formats are registered by the constructor, so a match is always expected.
    jassert (format != nullptr);

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, module.getFullPathName());
    // Both an empty module and a module with several plug-ins are rejected with the count in the
    // message.
    if (found.size() != 1)
    {
        error = module.getFullPathName() + " holds " + juce::String (found.size()) +
                " plug-ins of the format " + format->getName() + "; one was expected";
        return std::nullopt;
    }

    // The description is copied into plugin, which keeps it after found is freed.
    plugin.description = *found.getFirst();
    plugin.instance =
        formats.createPluginInstance (plugin.description, sampleRate, blockSize, error);
    if (plugin.instance == nullptr)
        return std::nullopt;
    return plugin;
}

// Values are normalised 0–1 and names are limited to 1024 characters. Only VST3 entries get an
// "id", so VST2 entries have no ID property at all.
juce::var describeParameters (juce::AudioPluginInstance& instance, PluginFormat format)
{
    juce::Array<juce::var> list;
    for (auto* parameter : instance.getParameters())
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("index", parameter->getParameterIndex());
        object->setProperty ("name", parameter->getName (1024));
        object->setProperty ("value", parameter->getValue());
        object->setProperty ("text", parameter->getCurrentValueAsText());
        object->setProperty ("automatable", parameter->isAutomatable());

        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
            hosted != nullptr && format == PluginFormat::vst3)
        {
            object->setProperty ("id", hosted->getParameterID());
        }
        list.add (object);
    }
    return list;
}

// The instance is prepared at a fixed 48000 Hz with blocks of 512, whatever rate it was loaded
// with, and it is released again before returning.
juce::var describeIdentity (HostedPlugin& plugin)
{
    auto& instance = *plugin.instance;
    const auto& description = plugin.description;

    // JUCE's hosts ask for the latency when they prepare a plug-in.
    instance.prepareToPlay (48000.0, 512);

    auto* object = new juce::DynamicObject();
    object->setProperty ("format", formatName (plugin.format));
    // For VST2 JUCE names the plug-in after its file; the effect's own name
    // is the descriptive one.
    object->setProperty ("name", description.descriptiveName.isNotEmpty()
                                     ? description.descriptiveName
                                     : description.name);
    object->setProperty ("manufacturer", description.manufacturerName);
    object->setProperty ("version", description.version);
    object->setProperty ("category", description.category);
    object->setProperty ("isInstrument", description.isInstrument);
    object->setProperty ("inputs", instance.getTotalNumInputChannels());
    object->setProperty ("outputs", instance.getTotalNumOutputChannels());
    object->setProperty ("latency", instance.getLatencySamples());
    object->setProperty ("tailSeconds", instance.getTailLengthSeconds());
    object->setProperty ("acceptsMidi", instance.acceptsMidi());
    object->setProperty ("producesMidi", instance.producesMidi());
    object->setProperty ("hasEditor", instance.hasEditor());
    object->setProperty ("numPrograms", instance.getNumPrograms());

    // The two branches fill uniqueId differently: VST3 from the factory's audio class ID, VST2
    // from the description's numeric ID as four characters.
    if (plugin.format == PluginFormat::vst3)
    {
        const auto factory = describeVst3Factory (plugin.module);
        object->setProperty ("uniqueId", vst3UniqueId (factory));
        object->setProperty ("vst3", factory);
    }
    else
    {
        object->setProperty ("uniqueId",
                             fourCharCode (static_cast<juce::uint32> (description.uniqueId))
                                 .value_or (juce::String()));
        const auto effect = describeVst2Effect (instance);
        // The effect's version code, read as major, minor and patch bytes.
        const int code = effect["version"];
        // This replaces the version taken from the description. For example, 0x010203 becomes
        // "1.2.3".
        object->setProperty ("version", juce::String (code >> 16) + "." +
                                            juce::String ((code >> 8) & 0xff) + "." +
                                            juce::String (code & 0xff));
        object->setProperty ("vst2", effect);
    }

    object->setProperty ("parameters", describeParameters (instance, plugin.format));
    // Undoes the prepareToPlay above, so the instance is left unprepared.
    instance.releaseResources();
    return object;
}

// For VST2, false asks for the whole bank rather than the current program. For VST3, the chunk is
// the base64 text of the IComponent element.
std::optional<juce::MemoryBlock> readPluginChunk (HostedPlugin& plugin, juce::String& error)
{
    juce::MemoryBlock chunk;
    if (plugin.format == PluginFormat::vst2)
    {
        if (juce::VSTPluginFormat::getChunkData (plugin.instance.get(), chunk, false))
            return chunk;
        error = "the VST2 plug-in gave no state chunk";
        return std::nullopt;
    }

    const auto hostState = readVst3HostState (*plugin.instance);
    const auto* component =
        hostState != nullptr ? hostState->getChildByName (vst3ComponentState) : nullptr;
    // Invalid base64 is reported the same way as a missing element.
    if (component == nullptr || !chunk.fromBase64Encoding (component->getAllSubText()))
    {
        error = "the VST3 plug-in gave no component state";
        return std::nullopt;
    }
    return chunk;
}

// For VST3 this reads, edits and writes back the full host state, so every part except the
// IComponent text is sent back unchanged.
bool writePluginChunk (HostedPlugin& plugin, const juce::MemoryBlock& chunk, juce::String& error,
                       bool asProgram)
{
    if (plugin.format == PluginFormat::vst2)
    {
        if (juce::VSTPluginFormat::setChunkData (plugin.instance.get(), chunk.getData(),
                                                 static_cast<int> (chunk.getSize()), asProgram))
            return true;
        error = "the VST2 plug-in refused the state chunk";
        return false;
    }

    auto hostState = readVst3HostState (*plugin.instance);
    auto* component =
        hostState != nullptr ? hostState->getChildByName (vst3ComponentState) : nullptr;
    if (component == nullptr)
    {
        error = "the VST3 plug-in gave no component state to replace";
        return false;
    }
    // Removes the old text node first; otherwise the old and new base64 would both be inside the
    // element.
    component->deleteAllChildElements();
    component->addTextElement (chunk.toBase64Encoding());

    juce::MemoryBlock newHostState;
    juce::AudioProcessor::copyXmlToBinary (*hostState, newHostState);
    plugin.instance->setStateInformation (newHostState.getData(),
                                          static_cast<int> (newHostState.getSize()));
    // setStateInformation returns nothing, so the VST3 path reports true once the state has been
    // handed over.
    return true;
}

} // namespace ovelle::testtools
