// The JSON-RPC envelope of the server: parsing, ids, results and errors, the seven methods, and
// the tools/call result around a tool's text.
#include "Server/MCPServer.h"

#include "Platform/Text/Text.h"
#include "Store/WorkspaceStore.h"

namespace dovremark {

using JSON = MCPServer::JSON;

namespace {

// Where the workspace lives, as the instructions name it.
#if defined(__APPLE__)
#define DOVREMARK_THIS_MACHINE "this Mac"
#else
#define DOVREMARK_THIS_MACHINE "this computer"
#endif

// The machine name is a macro because adjacent string literals are joined at compile time, which a
// constexpr variable could not take part in. Each piece that continues a sentence has to end in
// its own space. dispatch() sends the text in its answer to "initialize".
constexpr std::string_view instructions =
    "Dovremark is a local HTTP/API client. Requests live in collections; a collection has a base URL that is "
    "prefixed to relative request URLs (e.g. /users) and available as {{baseUrl}}; other {{variables}} come from "
    "the active environment and the collection. Use list_requests to discover names, send_request to run one, "
    "send_adhoc for one-off calls. Everything is stored on " DOVREMARK_THIS_MACHINE "; changes appear in the "
    "Dovremark app immediately.";
#undef DOVREMARK_THIS_MACHINE

// The id goes into the reply as given; a null id is for the cases where none could be read from
// the message or written back.
JSON errorReply(const JSON& id, int code, const std::string& message) {
    return JSON{{"jsonrpc", "2.0"}, {"id", id}, {"error", JSON{{"code", code}, {"message", message}}}};
}

// The reply to a line that is not one JSON object, encoded once.
const std::string& parseErrorLine() {
    static const std::string line = JSONText::encode(errorReply(nullptr, rpc::parseError, "Parse error"));
    return line;
}

// The text of the top-level member "id" of a line that holds one valid JSON object, when that
// member is a number (the last one, as the reader keeps the last of repeated names). Numbers are
// echoed as written: a reader's number type would turn a 20-digit integer into another value.
std::optional<std::string_view> rawNumberID(std::string_view line) {
    // One cursor shared by the lambdas below, each of which leaves it just past what it skipped.
    // In {"id":7,"method":"ping"} the key spans offsets 1 to 4, the value starts at 6 and
    // skipValue stops at 7, so the result is "7". The scan reports no syntax errors and relies on
    // handle() having parsed the line as an object first; the bounds checks merely end it early.
    std::size_t i = 0;
    auto skipSpace = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n' || line[i] == '\r')) ++i;
    };
    auto skipString = [&] {  // at the opening quote
        for (++i; i < line.size(); ++i) {
            if (line[i] == '\\') ++i;
            else if (line[i] == '"') {
                ++i;
                return;
            }
        }
    };
    auto skipValue = [&] {
        if (i >= line.size()) return;
        if (line[i] == '"') return skipString();
        if (line[i] == '{' || line[i] == '[') {
            // Both bracket kinds share one depth, which is enough for text known to be valid:
            // {"a":[1]} goes 1, 2, 1, 0 and returns just past the last brace. Strings are skipped
            // whole so that brackets inside them do not count.
            std::size_t depth = 0;
            while (i < line.size()) {
                char c = line[i];
                if (c == '"') {
                    skipString();
                    continue;
                }
                ++i;
                if (c == '{' || c == '[') ++depth;
                else if ((c == '}' || c == ']') && --depth == 0) return;
            }
            return;
        }
        // What remains is a number, true, false or null, which runs up to a comma, a closing
        // bracket or white space.
        while (i < line.size() && line[i] != ',' && line[i] != '}' && line[i] != ']' && line[i] != ' ' &&
               line[i] != '\t' && line[i] != '\n' && line[i] != '\r')
            ++i;
    };
    std::optional<std::string_view> found;
    skipSpace();
    if (i >= line.size() || line[i] != '{') return std::nullopt;
    ++i;
    for (;;) {
        skipSpace();
        if (i >= line.size() || line[i] != '"') break;
        const std::size_t keyStart = i;
        skipString();
        std::string_view key = line.substr(keyStart, i - keyStart);
        bool isID = key == "\"id\"";
        if (!isID && key.find('\\') != std::string_view::npos) {
            JSON decoded = JSON::parse(key, nullptr, false);
            isID = decoded.is_string() && decoded.get_ref<const std::string&>() == "id";
        }
        skipSpace();
        if (i >= line.size() || line[i] != ':') break;
        ++i;
        skipSpace();
        const std::size_t valueStart = i;
        skipValue();
        if (isID) {
            // In valid JSON a number, and no other value, starts with a minus sign or a digit.
            char first = valueStart < line.size() ? line[valueStart] : '\0';
            bool number = first == '-' || (first >= '0' && first <= '9');
            // Assigned for a value that is not a number as well, so that the last id wins:
            // {"id":1,"id":"a"} ends with nothing found, not with 1.
            found = number ? std::optional<std::string_view>(line.substr(valueStart, i - valueStart)) : std::nullopt;
        }
        skipSpace();
        if (i >= line.size() || line[i] != ',') break;
        ++i;
    }
    return found;
}

// True when the text is exactly one JSON number: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJSONNumber(std::string_view s) {
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i > start;
    };
    if (i < s.size() && s[i] == '-') ++i;
    if (i < s.size() && s[i] == '0') ++i;
    else if (!digits()) return false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == s.size();
}

// The message of a line whose numeric id lies past the range of a double (1e400, a 400-digit
// integer), which the reader refuses as a number: read with the id's text put as 0, so the
// rest of the line must still be one valid object. The reply echoes the id's own text.
std::optional<JSON> parseWithWideNumberID(std::string_view line) {
    auto raw = rawNumberID(line);
    if (!raw || !isJSONNumber(*raw)) return std::nullopt;
    const auto offset = static_cast<std::size_t>(raw->data() - line.data());
    std::string narrowed;
    narrowed.reserve(line.size());
    narrowed.append(line.substr(0, offset)).append("0").append(line.substr(offset + raw->size()));
    std::optional<JSON> message = JSONText::parse(narrowed);
    if (!message || !message->is_object()) return std::nullopt;
    return message;
}

// The encoded reply with `"id":<raw>` put back where the sorted keys place it: first in a
// result reply ({"id":…,"jsonrpc":…,"result":…}), between "error" and "jsonrpc" in an error reply.
std::string withRawID(std::string encoded, std::string_view raw) {
    // Expects a reply whose own id was erased; otherwise the member would appear twice. The
    // trailing comma is right in both places because "jsonrpc" follows. With raw 7,
    // {"jsonrpc":"2.0","result":{}} becomes {"id":7,"jsonrpc":"2.0","result":{}}, inserted just
    // after the opening brace.
    std::string member = "\"id\":" + std::string(raw) + ",";
    constexpr std::string_view tail = "\"jsonrpc\":\"2.0\"}";
    if (encoded.starts_with("{\"error\":") && encoded.ends_with(tail)) {
        encoded.insert(encoded.size() - tail.size(), member);
    } else {
        encoded.insert(1, member);
    }
    return encoded;
}

// A tool's outcome, good or bad, travels as a successful JSON-RPC result with one text block;
// isError is what tells the client that the tool failed.
JSON toolResult(std::string text, bool isError) {
    return JSON{{"content", JSON::array({JSON{{"type", "text"}, {"text", std::move(text)}}})}, {"isError", isError}};
}

} // namespace

MCPServer::MCPServer(WorkspaceStore& store, std::shared_ptr<HTTPTransport> transport)
    : context_(store, std::move(transport)) {}

// Defined here, where HTTPRunner.h is included: the header just forward-declares HTTPRunner, and
// unique_ptr needs the complete type to delete it.
MCPServer::~MCPServer() = default;

std::optional<std::string> MCPServer::handleLine(std::string_view line) {
    try {
        store().reloadIfChanged();
    } catch (...) {
        // A workspace that cannot be read again stays as it was; the message is still answered.
    }
    try {
        std::string repaired;
        if (!text::isValidUTF8(line)) {
            repaired = text::repairUTF8(line);
            line = repaired;
        }
        std::string_view trimmed = text::trimSpacesAndTabs(line);
        if (trimmed.empty()) return std::nullopt;
        return handle(trimmed);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> MCPServer::handle(std::string_view line) {
    std::optional<JSON> message;
    try {
        message = JSONText::parse(line);
        if (!message) message = parseWithWideNumberID(line);
    } catch (...) {
        message.reset();
    }
    if (!message || !message->is_object()) return parseErrorLine();

    auto idMember = message->find("id");
    if (idMember == message->end() || idMember->is_null()) return std::nullopt;
    const JSON& id = *idMember;

    JSON reply;
    // The tools/list result is the tool table's text, made once for the process; the reply is
    // the envelope with that text put in as its "result".
    const std::string* resultText = nullptr;
    try {
        std::string method;
        if (auto m = message->find("method"); m != message->end() && m->is_string()) method = m->get<std::string>();
        static const JSON emptyParams = JSON::object();
        const JSON* params = &emptyParams;
        if (auto p = message->find("params"); p != message->end() && p->is_object()) params = &*p;
        if (method == "tools/list") {
            const std::string& text = MCPToolTable::listResult();
            reply = JSON{{"jsonrpc", "2.0"}, {"id", id}};
            resultText = &text;
        } else {
            JSON result = dispatch(method, *params);
            reply = JSON{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
        }
    } catch (const MCPError& e) {
        reply = errorReply(id, e.code(), e.message());
    } catch (const Error& e) {
        reply = errorReply(id, rpc::serverError, e.description());
    } catch (const std::exception& e) {
        reply = errorReply(id, rpc::serverError, e.what());
    } catch (...) {
        reply = errorReply(id, rpc::internalError, "Internal error");
    }
    try {
        std::string encoded;
        std::optional<std::string_view> raw = id.is_number() ? rawNumberID(line) : std::nullopt;
        if (raw) {
            reply.erase("id");
            encoded = withRawID(JSONText::encode(reply), *raw);
        } else {
            encoded = JSONText::encode(reply);
        }
        if (resultText) {
            // {"id":…,"jsonrpc":"2.0"} and then "result", whose name sorts after both.
            encoded.pop_back();
            encoded.reserve(encoded.size() + resultText->size() + 12);
            encoded.append(",\"result\":").append(*resultText).push_back('}');
        }
        return encoded;
    } catch (...) {
        try {
            return JSONText::encode(errorReply(id, rpc::internalError, "Internal error"));
        } catch (...) {
            return JSONText::encode(errorReply(nullptr, rpc::internalError, "Internal error"));
        }
    }
}

// Every method but tools/list, which handle() answers with the tool table's text.
JSON MCPServer::dispatch(const std::string& method, const JSON& params) {
    if (method == "initialize") {
        return JSON{{"protocolVersion", std::string(protocolVersion)},
            {"capabilities", JSON{{"tools", JSON{{"listChanged", false}}}}},
            {"serverInfo", JSON{{"name", std::string(serverName)}, {"version", std::string(serverVersion)}}},
            {"instructions", std::string(instructions)}};
    }
    if (method == "ping") return JSON::object();
    if (method == "tools/call") return callToolMethod(params);
    if (method == "resources/list") return JSON{{"resources", JSON::array()}};
    if (method == "resources/templates/list") return JSON{{"resourceTemplates", JSON::array()}};
    if (method == "prompts/list") return JSON{{"prompts", JSON::array()}};
    throw MCPError(rpc::methodNotFound, "Method not found: " + method);
}

JSON MCPServer::callToolMethod(const JSON& params) {
    auto nameMember = params.find("name");
    if (nameMember == params.end() || !nameMember->is_string()) throw MCPError(rpc::invalidParams, "Missing tool name");
    std::string name = nameMember->get<std::string>();
    static const JSON emptyArguments = JSON::object();
    const JSON* arguments = &emptyArguments;
    if (auto a = params.find("arguments"); a != params.end() && a->is_object()) arguments = &*a;
    if (!MCPToolTable::find(name)) throw MCPError(rpc::methodNotFound, "Unknown tool: " + name);
    // No tool works on a workspace that is not there: an empty or sample one would mislead.
    if (auto problem = store().readProblem()) return toolResult("Error: Couldn't read workspace: " + *problem, true);
    try {
        return toolResult(callTool(name, *arguments), false);
    } catch (const MCPError& e) {
        if (e.code() == rpc::methodNotFound) throw;
        return toolResult("Error: " + e.message(), true);
    } catch (const Error& e) {
        return toolResult("Error: " + e.description(), true);
    } catch (const std::exception& e) {
        return toolResult("Error: " + std::string(e.what()), true);
    }
}

std::string MCPServer::callTool(const std::string& name, const JSON& arguments) {
    const MCPTool* tool = MCPToolTable::find(name);
    if (!tool) throw MCPError(rpc::methodNotFound, "Unknown tool: " + name);
    static const JSON noArguments = JSON::object();
    const JSON& given = arguments.is_object() ? arguments : noArguments;
    if (tool->effect == MCPTool::Effect::readsOnly) return tool->handler(context_, given);
    std::string text;
    if (!store().edit([&] { text = tool->handler(context_, given); }))
        throw Error(store().lastError().value_or("Couldn't save workspace"));
    return text;
}

} // namespace dovremark
