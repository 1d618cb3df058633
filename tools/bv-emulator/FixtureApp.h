#pragma once

#include <string>

namespace bv_emulator {

class HttpExchange;
struct RouteContext;

// The fixture web application: a page of our own at "/app" that uses every
// bridge of the desktop client, standing in for the service's own page,
// with the few helper calls it needs (a bucket with upload URLs, a bucket's
// download details, a report channel that tests read from the request log,
// and the scenario a test asks the page to play). Routes in Routes.cpp.
void fixturePage(HttpExchange& ex, RouteContext& ctx);
void fixtureProbe(HttpExchange& ex, RouteContext& ctx);
void fixtureCreateBucket(HttpExchange& ex, RouteContext& ctx);
void fixtureBucketFiles(HttpExchange& ex, RouteContext& ctx);
void fixtureReport(HttpExchange& ex, RouteContext& ctx);
void fixtureScenarioGet(HttpExchange& ex, RouteContext& ctx);
void fixtureScenarioSet(HttpExchange& ex, RouteContext& ctx);

// The page's own HTML and script.
const std::string& fixturePageHtml();

}  // namespace bv_emulator
