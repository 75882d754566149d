/*
 * Builds the address a search opens. A dotted query without blanks that resolves as a host goes
 * straight to http. Otherwise a Parameters map is filled in a fixed order and expanded into the
 * chosen provider's template. In that map the later writer wins: the provider's own parameters can
 * overwrite q, app, tbid, did and lcid, and the configuration sections can overwrite those in
 * turn.
 */
#include "vx/search/Search.h"

#include "vx/Exception.h"
#include "vx/config/Config.h"
#include "vx/config/ConfigScalar.h"
#include "vx/config/app.h"
#include "vx/logger.h"
#include "vx/search/provider/Factory.h"
#include "vx/text.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"

namespace vx::search {

std::string encodeSearchText(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    // Works byte by byte, so each byte of a multi-byte UTF-8 character gets its own escape: "é"
    // (C3 A9) gives "%C3%A9".
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
            byte == '~') {
            encoded += c;
        } else if (byte == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

Search::Search() : Search(config::app::files(), runtime::net::systemResolver()) {}

Search::Search(config::ConfigFiles& files, const runtime::net::HostResolver& resolver)
    : files_(files), resolver_(resolver) {}

std::string Search::templateOf(const provider::Provider& provider) {
    return settingText(*files_.appData(provider.app()), {"search", provider.name(), "url"});
}

std::string Search::buildUrl(const std::string& query, const std::string& from,
                             const std::string& f, const std::string& sbs, const std::string& app,
                             const std::string& providerName) {
    // A query with a blank is never looked up, and neither is one without a dot, so "localhost" is
    // searched rather than opened.
    if (query.find(' ') == std::string::npos && query.find('.') != std::string::npos &&
        resolver_.resolves(query)) {
        return "http://" + query;
    }
    logger::write(logger::Level::Info, query);

    Parameters parameters;
    parameters["from"] = from;
    parameters["f"] = f;
    parameters["sbs"] = sbs;

    provider::ProviderFactory factory(files_);
    std::shared_ptr<provider::Provider> chosen = factory.getProvider(app, providerName);
    addCommonParameters(*chosen, parameters, query);
    // Runs after addCommonParameters so that merged settings with blanks get "+" too. "q" has no
    // blanks left by this point.
    replaceBlanks(parameters);

    std::string pattern;
    try {
        pattern = templateOf(*chosen);
    } catch (const std::exception&) {
        // Empty app and provider name ask the factory for its default choice. Only the template
        // comes from this fallback; the parameters built for the first provider are kept.
        chosen = factory.getProvider("", "");
        pattern = templateOf(*chosen);
    }
    if (pattern.empty()) {
        logger::info("sUrl is definitely null");
    }
    try {
        // The third argument asks for lenient expansion, so a name with no value becomes empty
        // text instead of an error.
        return text::substitute(pattern, parameters, true);
    } catch (const runtime::Exception&) {
        // substitute's own error has no text: name what was wrong.
        throw runtime::Exception(runtime::format(
            "The search address template of {}/{} is malformed", chosen->app(), chosen->name()));
    }
}

Parameters& Search::replaceBlanks(Parameters& parameters) {
    for (auto& [key, value] : parameters) {
        for (char& c : value) {
            if (c == ' ') {
                c = '+';
            }
        }
    }
    return parameters;
}

Parameters& Search::mergeSettings(Parameters& parameters, const config::Config& section) {
    section.forEach([&](const std::string& key, const std::shared_ptr<config::ConfigBase>& node) {
        // Only text entries can be stored. Any other node type stops the walk with a throw.
        const auto* text = dynamic_cast<const config::ConfigText*>(node.get());
        if (text == nullptr) {
            throw VXException(runtime::format("The setting {} is not a text", key));
        }
        parameters[key] = text->value();
        return 0;
    });
    return parameters;
}

Parameters& Search::addCommonParameters(provider::Provider& provider, Parameters& parameters,
                                        const std::string& query) {
    const std::string app = provider.app();
    parameters["q"] = encodeSearchText(query);
    parameters["app"] = app;

    std::string desktopId;
    try {
        desktopId = settingText(*files_.desktopConfig(), {"desktopid"});
    } catch (const std::exception&) {
        // Any failure to read the desktop configuration or its "desktopid" falls back to the
        // default, not only a missing entry.
        desktopId = kDefaultDesktopId;
    }
    parameters["tbid"] = desktopId;
    parameters["did"] = desktopId;

    try {
        parameters["lcid"] = settingText(*files_.appUserConfig(app), {"lcid"});
    } catch (const std::exception&) {
        parameters["lcid"] = "en-us";
    }

    // The provider receives the raw query, not the encoded "q", along with the map, so it can
    // replace any value set above.
    provider.addParameters(query, parameters);

    try {
        // The application configuration is merged before the user configuration, so a user value
        // replaces an application value with the same key.
        mergeSettings(parameters, *files_.appConfig(app));
    } catch (const std::exception&) {
        // optional: what was merged before the error stays
    }
    try {
        mergeSettings(parameters, *files_.appUserConfig(app));
    } catch (const std::exception&) {
        // as above
    }
    return parameters;
}

} // namespace vx::search
