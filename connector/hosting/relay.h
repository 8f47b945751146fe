#pragma once
// The relay of one request to a session worker: the page's request goes to
// the worker unchanged, and the worker's answer, plain or chunked, goes back
// to the page unchanged but for its "Connection" field: the head the page
// gets says "Connection: close" exactly when the page's connection closes
// after the answer.
#include <vector>

#include "connector/http/api_http_server.h"
#include "foundation/http/http_headers.h"
#include "foundation/net/connection.h"

// True when both the worker's connection and the page's may serve the next
// request: after a whole chunked answer, or a plain answer with status 200.
// A worker that cannot be sent to gets nothing written to the page; one
// whose answer cannot be read gets error 6 to the page, unless its stream
// broke off after the first record: then a plain stream ends for the page
// with {"done":{"error":"cannot read response body from worker"}} and the
// last chunk, and an encrypted one is cut. A page that ends its sending side
// meanwhile still gets the answer: the relay ends the worker's sending side
// in turn (Connection::endSending), after which the worker's connection
// takes no further request, whatever the result.
bool relayRequest(ApiHttpServer& api, de::quorvel::nubex::Connection& worker,
                  const de::quorvel::nubex::HTTPRequestHeader& request, const std::vector<unsigned char>& body);
