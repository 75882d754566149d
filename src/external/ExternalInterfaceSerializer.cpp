/*
 * Converts between vx::Variant values and the control's XML external-interface format. Writing
 * goes through the writeValue template, which works both at the top of a document and under an
 * element, recursing through records, lists and configuration trees; serializeCall wraps the
 * arguments in an invoke element and serializeReturn writes a single value, both printed without
 * whitespace. Reading parses the request, finds the named invoke element and turns each argument
 * element back into a Variant with deserializeValue, which recurses through arrays and objects.
 * Numbers are read by parseNumber and written by formatNumber.
 */
#include "external/ExternalInterfaceSerializer.h"

#include "external/DocEntity.h"
#include "external/SpacelessDocPrinter.h"
#include "runtime/Exception.h"
#include "runtime/xml/Reader.h"
#include "vx/Version.h"
#include "vx/config/Config.h"
#include "vx/config/ConfigScalar.h"
#include "vx/logger.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace external {
namespace {

using runtime::xml::Element;

// Where a value goes: under an element, or at the top of a document.
template <class Parent> void writeValue(const vx::Variant& value, Parent& parent);

template <class Parent> Element& add(Parent& parent, const char* name) {
    return parent.addElement(name);
}

template <class Parent> void writeString(const std::string& text, Parent& parent) {
    Element& element = add(parent, "string");
    element.addText(encodeEntities(text));
}

template <class Parent> void writeNumberText(std::string text, Parent& parent) {
    Element& element = add(parent, "number");
    element.addText(std::move(text));
}

void writeRecord(const vx::ListAppsVariant& record, Element& object);

// A null node writes nothing, so a property may end up with no value element; a section becomes an
// object with one property per key.
template <class Parent> void writeConfig(const vx::config::ConfigBase* node, Parent& parent) {
    if (node == nullptr) {
        return;
    }
    if (const auto* section = dynamic_cast<const vx::config::Config*>(node)) {
        Element& object = add(parent, "object");
        section->forEach(
            [&](const std::string& key, const std::shared_ptr<vx::config::ConfigBase>& child) {
                Element& property = object.addElement("property");
                property.setAttribute("id", key);
                // Recursion: a nested section becomes an object inside this property.
                writeConfig(child.get(), property);
                return 0;
            });
    } else if (const auto* text =
                   dynamic_cast<const vx::config::ConfigScalar<std::string>*>(node)) {
        writeString(text->value(), parent);
    }
    // Integer and bool values are not written.
}

template <class Parent> void writeValue(const vx::Variant& value, Parent& parent) {
    using Kind = vx::Variant::Kind;
    switch (value.kind()) {
    case Kind::Empty:
        add(parent, "null");
        return;
    case Kind::Bool:
        add(parent, value.asBool() ? "true" : "false");
        return;
    case Kind::Extended:
        writeNumberText(formatNumber(*value.ifExtended()), parent);
        return;
    case Kind::Float:
        writeNumberText(formatNumber(*value.ifFloat()), parent);
        return;
    case Kind::Double:
        writeNumberText(formatNumber(*value.ifDouble()), parent);
        return;
    case Kind::Int32: {
        // 16 bytes hold the longest int32 text, "-2147483648", which is 11 characters.
        char buffer[16];
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, value.asInt32());
        writeNumberText(std::string(buffer, result.ptr), parent);
        return;
    }
    case Kind::String:
        writeString(value.asString(), parent);
        return;
    case Kind::RecordList: {
        Element& array = add(parent, "array");
        std::size_t index = 0;
        for (const vx::Variant::RecordRef& record : value.asRecordList()) {
            Element& property = array.addElement("property");
            // Properties are numbered from 0 in list order; a null record still takes its number,
            // leaving its property empty.
            property.setAttribute("id", std::to_string(index++));
            if (record) {
                writeRecord(*record, property.addElement("object"));
            }
        }
        return;
    }
    case Kind::StringList: {
        Element& array = add(parent, "array");
        std::size_t index = 0;
        for (const std::string& text : value.asStringList()) {
            Element& property = array.addElement("property");
            property.setAttribute("id", std::to_string(index++));
            writeString(text, property);
        }
        return;
    }
    case Kind::Config:
        writeConfig(value.asConfig().get(), parent);
        return;
    case Kind::Record:
        // A null record on its own writes nothing at all, unlike one inside a record list.
        if (value.asRecord()) {
            writeRecord(*value.asRecord(), add(parent, "object"));
        }
        return;
    default:
        // Lists and maps from the movie, dispatch references, the null pointer.
        return;
    }
}

void writeRecord(const vx::ListAppsVariant& record, Element& object) {
    // Each key becomes a property id, and values recurse through writeValue, so a record may hold
    // any kind writeValue handles.
    for (const auto& [key, item] : record.value()) {
        Element& property = object.addElement("property");
        property.setAttribute("id", key);
        writeValue(item, property);
    }
}

// The text of the element's first child when that is a text; null otherwise.
const std::string* firstText(const Element& element) {
    if (element.children().empty()) {
        return nullptr;
    }
    // Only the first child is checked: a leading child element gives null even if text follows it.
    const runtime::xml::Text* text = element.children().front()->asText();
    return text ? &text->text() : nullptr;
}

// The value element held by a "property".
const Element& propertyValue(const Element& property) {
    const Element* value = property.firstElement();
    if (value == nullptr) {
        // Throws rather than assuming null, so one malformed property fails the whole decode.
        throw runtime::Exception("A property without a value");
    }
    return *value;
}

bool isDigitOf(char c, int base) {
    switch (base) {
    case 2:
        return c == '0' || c == '1';
    case 8:
        return c >= '0' && c <= '7';
    case 10:
        return c >= '0' && c <= '9';
    default:
        // Base 16 falls to the default case, where letters of either case count as digits.
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
}

int digitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // OR with 0x20 lower-cases letters, so 'F' and 'f' both give 15; callers check isDigitOf
    // first.
    return (c | 0x20) - 'a' + 10;
}

[[noreturn]] void notANumber(std::string_view text) {
    // Bounded, so a megabyte of junk does not become a megabyte of log.
    constexpr std::size_t shown = 64;
    throw runtime::Exception("Not a number: " + std::string(text.substr(0, shown)) +
                             (text.size() > shown ? "..." : ""));
}

} // namespace

long double parseNumber(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    // Skips a leading run of signs, spaces and tabs, each '-' flipping the sign: "- -5" gives 5
    // and "+-5" gives -5.
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '-') {
            negative = !negative;
        } else if (c != '+' && c != ' ' && c != '\t') {
            break;
        }
    }
    const std::string_view rest = text.substr(i);
    long double value = 0;
    // Only lower-case "inf" and "nan" match exactly; "Inf" or "infinity" go to the decimal path
    // and fail there.
    if (rest == "inf") {
        value = INFINITY;
    } else if (rest == "nan") {
        value = NAN;
    } else if (rest.size() > 2 && rest[0] == '0' &&
               ((rest[1] | 0x20) == 'x' || (rest[1] | 0x20) == 'b' || (rest[1] | 0x20) == 'o')) {
        const int base = (rest[1] | 0x20) == 'x' ? 16 : (rest[1] | 0x20) == 'b' ? 2 : 8;
        for (std::size_t k = 2; k < rest.size(); ++k) {
            if (!isDigitOf(rest[k], base)) {
                notANumber(text);
            }
            // Accumulates in long double: "0x1F" gives 1*16 + 15 = 31, while "0b102" fails at the
            // '2'.
            value = value * base + digitValue(rest[k]);
        }
    } else {
        // digits [ "." digits ] [ ("e" | "E") [sign] digits ], with a digit somewhere
        // before the exponent.
        std::size_t k = 0;
        // Digits on both sides of the dot count, so ".5" and "5." pass but "." alone fails.
        std::size_t mantissaDigits = 0;
        while (k < rest.size() && isDigitOf(rest[k], 10)) {
            ++k;
            ++mantissaDigits;
        }
        if (k < rest.size() && rest[k] == '.') {
            ++k;
            while (k < rest.size() && isDigitOf(rest[k], 10)) {
                ++k;
                ++mantissaDigits;
            }
        }
        if (mantissaDigits == 0) {
            notANumber(text);
        }
        if (k < rest.size() && (rest[k] == 'e' || rest[k] == 'E')) {
            ++k;
            if (k < rest.size() && (rest[k] == '+' || rest[k] == '-')) {
                ++k;
            }
            const std::size_t exponentStart = k;
            while (k < rest.size() && isDigitOf(rest[k], 10)) {
                ++k;
            }
            // An exponent needs digits: "1e" and "1e+" fail.
            if (k == exponentStart) {
                notANumber(text);
            }
        }
        // Anything left over, such as "12abc" or a trailing space, fails.
        if (k != rest.size()) {
            notANumber(text);
        }
        // The grammar above is a subset of what strtold reads, so it uses all of it.
        const std::string copy(rest);
        value = std::strtold(copy.c_str(), nullptr);
    }
    // The sign is applied last, so "-inf", "-nan" and "-0x10" (giving -16) also read.
    return negative ? -value : value;
}

std::string formatNumber(long double value) {
    if (std::isnan(value)) {
        return std::signbit(value) ? "-nan" : "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    const long double magnitude = std::fabs(value);
    // Exponent form for magnitudes of 1e10 and up, or nonzero and below 1e-9; zero stays in fixed
    // form.
    const bool exponentForm = magnitude >= 1e10L || (magnitude != 0 && magnitude < 1e-9L);
    // The C library's correctly rounded printing, not the much larger floating to_chars.
    char buffer[64];
    // Two digits after the point either way: 1234.5678 gives "1234.57", 3 gives "3.00", and
    // 2.5e-10 gives "2.50e-10".
    std::snprintf(buffer, sizeof buffer, exponentForm ? "%.2Le" : "%.2Lf", value);
    return buffer;
}

void serializeValue(const vx::Variant& value, Element& parent) {
    writeValue(value, parent);
}

void serializeValue(const vx::Variant& value, runtime::xml::Document& document) {
    writeValue(value, document);
}

std::string serializeCall(const std::string& functionName, const vx::Variant::List& arguments) {
    runtime::xml::Document document(kDocumentNodes);
    Element& invoke = document.addElement("invoke");
    invoke.setAttribute("name", functionName);
    invoke.setAttribute("returntype", "xml");
    // With no arguments, the arguments element is left out rather than written empty.
    if (!arguments.empty()) {
        Element& list = invoke.addElement("arguments");
        for (const vx::Variant& argument : arguments) {
            serializeValue(argument, list);
        }
    }
    return SpacelessDocPrinter().print(document);
}

std::string serializeReturn(const vx::Variant& value) {
    runtime::xml::Document document(kDocumentNodes);
    serializeValue(value, document);
    std::string text = SpacelessDocPrinter().print(document);
    // Every reply is also logged in full.
    vx::logger::info(text);
    return text;
}

vx::Variant deserializeValue(const Element& element) {
    const std::string& name = element.name();
    // Both null and undefined become the empty Variant.
    if (name == "null" || name == "undefined") {
        return {};
    }
    if (name == "true") {
        return vx::Variant(true);
    }
    if (name == "false") {
        return vx::Variant(false);
    }
    if (name == "number") {
        const std::string* text = firstText(element);
        // A number element with no text reads as 0, and a string element with no text as the empty
        // string.
        return vx::Variant(text ? parseNumber(*text) : 0.0L);
    }
    if (name == "string") {
        const std::string* text = firstText(element);
        return vx::Variant(text ? decodeEntities(*text) : std::string());
    }
    if (name == "array") {
        // Property ids are not read here; position among the child elements alone sets each item's
        // index.
        vx::Variant::List list;
        for (const runtime::xml::Node* child : element.children()) {
            if (const Element* property = child->asElement()) {
                list.push_back(deserializeValue(propertyValue(*property)));
            }
        }
        return vx::Variant(std::move(list));
    }
    if (name == "object") {
        vx::Variant::Map map;
        for (const runtime::xml::Node* child : element.children()) {
            if (const Element* property = child->asElement()) {
                const std::string* id = property->attribute("id");
                if (id == nullptr) {
                    throw runtime::Exception("A property without an id");
                }
                // insert_or_assign: when an id repeats, the last value wins.
                map.insert_or_assign(*id, deserializeValue(propertyValue(*property)));
            }
        }
        return vx::Variant(std::move(map));
    }
    // Any other element name fails the whole decode; answerCall turns that into the null reply.
    throw runtime::Exception("Invalid parameter type!" + name);
}

ExternalInterfaceCall deserializeCall(std::string_view request) {
    const runtime::xml::Document document =
        runtime::xml::parse(request, runtime::xml::kDefaultMaxDepth, kDocumentNodes);
    const Element* invoke = document.firstElement("invoke");
    // Only the first invoke element counts; without one, or without a name attribute, decoding
    // throws.
    const std::string* name = invoke ? invoke->attribute("name") : nullptr;
    if (name == nullptr) {
        throw runtime::Exception("The request holds no invoke element with a name");
    }
    ExternalInterfaceCall call(*name);
    if (const Element* arguments = invoke->firstElement("arguments")) {
        // Only element children are arguments; any text between them is skipped.
        for (const runtime::xml::Node* child : arguments->children()) {
            if (const Element* value = child->asElement()) {
                call.addArgument(deserializeValue(*value));
            }
        }
    }
    return call;
}

} // namespace external
