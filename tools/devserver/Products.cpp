#include "Products.h"

#include <map>

namespace devserver
{

namespace
{
    struct Entry
    {
        Products::Text description;
        const char* version;
    };

    const std::map<juce::String, Entry>& entries()
    {
        static const std::map<juce::String, Entry> table {
            { "brevaton-master", { { "Masterização transparente, com loudness sob controle do início ao fim.",
                                     "Transparent mastering, with loudness under control from start to finish." }, "2.4.1" } },
            { "brevaton-dyneq",  { { "Equalizador dinâmico que corrige só quando a música pede.",
                                     "Dynamic EQ that steps in only when the music asks for it." }, "1.8.0" } },
            { "brevaton-strip",  { { "Channel strip completo: pré, equalizador, compressor e gate.",
                                     "A complete channel strip: preamp, EQ, compressor and gate." }, "1.3.2" } },
            { "brevaton-comp",   { { "Compressor de barramento com cola e pouca cor.",
                                     "A bus compressor that glues with little colour." }, "2.0.5" } },
            { "tarvo-vocal",     { { "Cadeia vocal completa, da limpeza ao brilho final.",
                                     "A complete vocal chain, from clean-up to the final sheen." }, "1.6.0" } },
            { "tarvo-comp",      { { "Compressor com sidechain para abrir espaço na mix.",
                                     "A sidechain compressor that makes room in the mix." }, "1.2.3" } },
            { "tarvo-verb",      { { "Reverb de salas e placas, denso sem embolar.",
                                     "Room and plate reverb, dense without turning muddy." }, "3.1.0" } },
            { "tarvo-delay",     { { "Delay com modulação e saturação de fita.",
                                     "Delay with modulation and tape saturation." }, "2.2.1" } },
            { "yoln-rack",       { { "Rack de compressão com clipper para bateria e mix.",
                                     "A compression rack with clipper for drums and the mix bus." }, "1.0.4" } },
        };
        return table;
    }

    const std::map<juce::String, Products::Text>& lines()
    {
        static const std::map<juce::String, Products::Text> table {
            { "brevaton", { "Brevaton · Mixagem e masterização", "Brevaton · Mixing and mastering" } },
            { "tarvo",    { "Tarvo · Voz e ambiência",           "Tarvo · Vocals and space" } },
            { "yoln",     { "Yoln · Rack de processamento",      "Yoln · Processing rack" } },
        };
        return table;
    }

    juce::String pick (const Products::Text& text, const juce::String& language)
    {
        return juce::String::fromUTF8 (language == "pt" ? text.pt : text.en);
    }
}

juce::String Products::languageOf (const juce::String& acceptLanguage)
{
    const auto first = acceptLanguage.upToFirstOccurrenceOf (",", false, false)
                                     .upToFirstOccurrenceOf (";", false, false).trim().toLowerCase();
    return first == "pt" || first.startsWith ("pt-") || first.startsWith ("pt_") ? "pt" : "en";
}

juce::String Products::description (const juce::String& id, const juce::String& language)
{
    auto found = entries().find (id);
    return found == entries().end() ? juce::String() : pick (found->second.description, language);
}

juce::String Products::lineName (const juce::String& line, const juce::String& language)
{
    auto found = lines().find (line);
    return found == lines().end() ? line : pick (found->second, language);
}

juce::String Products::releaseNotes (const juce::String& version, const juce::String& language)
{
    const Text notes { "Versão %v:\n• Presets carregam mais rápido.\n• Correções de estabilidade em sessões longas.",
                       "Version %v:\n• Presets load faster.\n• Stability fixes for long sessions." };
    return pick (notes, language).replace ("%v", version);
}

juce::String Products::initialVersion (const juce::String& id)
{
    auto found = entries().find (id);
    return found == entries().end() ? juce::String ("1.0.0") : juce::String (found->second.version);
}

} // namespace devserver
