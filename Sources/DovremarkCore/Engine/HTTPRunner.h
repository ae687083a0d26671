#pragma once
// Sends one resolved request and records the exchange. Never throws: a transport failure is
// a record with status 0 and the failure's description.
#include <memory>

#include "Model/Models.h"
#include "Platform/HTTP/HTTPTransport.h"
#include "Engine/RequestBuilder.h"
#include "Model/StoredResponse.h"

namespace dovremark {

class HTTPRunner {
public:
    explicit HTTPRunner(std::shared_ptr<HTTPTransport> transport = nullptr);
    ~HTTPRunner();
    // Blocking; one exchange at a time. Reads only id, timeout and followRedirects of `original`.
    StoredResponse send(const ResolvedRequest& request, const APIRequest& original);

private:
    std::shared_ptr<HTTPTransport> transport_;
};

} // namespace dovremark
