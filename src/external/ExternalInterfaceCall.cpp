/*
 * Renders an external-interface call as log text: the function name, then one tab-indented line
 * for each argument whose kind formatArgument can write.
 */
#include "external/ExternalInterfaceCall.h"

#include "runtime/Format.h"

#include <charconv>

namespace external {

std::optional<std::string> ExternalInterfaceCall::formatArgument(const vx::Variant& argument) {
    using Kind = vx::Variant::Kind;
    switch (argument.kind()) {
    case Kind::Empty:
        return std::string("null");
    case Kind::Bool:
        return std::string(argument.asBool() ? "true" : "false");
    case Kind::String:
        return argument.asString();
    case Kind::Extended: {
        // Shortest text that reads back to the same value: "3", "0.1", "1e+300".
        return runtime::shortestText(*argument.ifExtended());
    }
    // Every other kind, Int32, Float and Double among them, gives nullopt, and toString then
    // leaves that argument out.
    default:
        return std::nullopt;
    }
}

std::string ExternalInterfaceCall::toString() const {
    std::string text = runtime::format("Function name: {}\n", functionName_);
    // With no arguments, the Arguments header is left out as well.
    if (!arguments_.empty()) {
        text += "Arguments:\n";
        for (const vx::Variant& argument : arguments_) {
            if (auto form = formatArgument(argument)) {
                text += '\t';
                text += *form;
                text += '\n';
            }
        }
    }
    return text;
}

} // namespace external
