// Searches and views over the head office's database (real PostgreSQL 15,
// and mosquitto for collect's live alarms): `poshark search --db` by words
// in four scripts, by store and by time; collect's page with its receipt
// of a camera's time, its token, the stores' health in /metrics and the
// alarms as they are committed; a refused login.
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <regex>

#include "MqttKit.h"
#include "PgKit.h"
#include "collect/CentralDb.h"
#include "collect/CentralMessage.h"
#include "collect/CentralSchema.h"

namespace poshark_test {
namespace {

constexpr char kToken[] = "central-token-0123456789";

poshark::tool::CentralMessage Message(const std::string& topic, const std::string& payload) {
  poshark::tool::CentralMessage m;
  std::string why;
  EXPECT_TRUE(poshark::tool::ReadCentralMessage(topic, payload, m, why)) << why << ": " << payload;
  return m;
}

// A receipt as a store's forward sends it: opened at `start` (UTC, on the
// 2026-01 day given), closed a minute later, its lines a second apart.
poshark::tool::CentralMessage Receipt(const std::string& store, const std::string& channel, int id,
                                      int day, std::vector<std::string> texts,
                                      bool voided = false) {
  char start[32], stop[32];
  std::snprintf(start, sizeof start, "2026-01-%02dT10:00:00.000Z", day);
  std::snprintf(stop, sizeof stop, "2026-01-%02dT10:01:00.000Z", day);
  nlohmann::json lines = nlohmann::json::array();
  for (size_t i = 0; i < texts.size(); ++i)
    lines.push_back({{"channel", channel}, {"time", start}, {"pos", 1}, {"text", texts[i]}});
  const nlohmann::json doc = {
      {"store", store},           {"id", id},      {"channel", channel},  {"pos", 1},
      {"start", start},           {"stop", stop},  {"transaction", true}, {"void", voided},
      {"alarms", voided ? 1 : 0}, {"lines", lines}};
  return Message("poshark/" + store + "/" + channel + "/1/receipt", doc.dump());
}

// Two stores' receipts written as the collector writes them.
void Fill(Postgres& pg) {
  poshark::tool::DatabaseSettings settings;
  settings.url = pg.Url() + "?password=" + kPgPassword;
  poshark::tool::CentralDb db(settings);
  db.Write({Receipt("north", "a", 1, 10, {"Café crème", "TOTAL 4.50"}),
            Receipt("north", "b", 2, 11, {"חלב טרי 1L", "TOTAL 7.90"}),
            Receipt("south", "a", 1, 12, {"牛奶巧克力 2", "TOTAL 12.00"}),
            Receipt("south", "a", 2, 13, {"Молоко свежее", "Café noir"}, true),
            Message("poshark/north/status", "online"), Message("poshark/south/status", "offline")});
}

// `poshark search --db` with these arguments, in UTC.
Result Search(Postgres& pg, std::vector<std::string> args) {
  args.insert(args.begin(), {"search", "--db", pg.Url() + "?password=" + kPgPassword});
  return RunTool({args, {{"TZ", "UTC"}}});
}

// "store/id" of each receipt of a --json search, in their order.
std::vector<std::string> Found(Postgres& pg, std::vector<std::string> args) {
  args.push_back("--json");
  const Result r = Search(pg, args);
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::string> found;
  for (const auto& line : SplitLines(r.out)) {
    const auto doc = nlohmann::json::parse(line, nullptr, false);
    if (doc.is_object()) found.push_back(doc["store"].get<std::string>() + "/" + doc["id"].dump());
  }
  return found;
}

using Ids = std::vector<std::string>;

TEST(CentralSearch, FindsWordsInEveryScriptByStoreAndTimeNewestFirst) {
  Postgres pg;
  Fill(pg);
  EXPECT_EQ(Found(pg, {"crème"}), Ids{"north/1"});
  EXPECT_EQ(Found(pg, {"טרי"}), Ids{"north/2"});
  EXPECT_EQ(Found(pg, {"巧克力"}), Ids{"south/1"});  // no spaces between words
  EXPECT_EQ(Found(pg, {"свежее"}), Ids{"south/2"});
  EXPECT_EQ(Found(pg, {"café"}), (Ids{"south/2", "north/1"}));
  EXPECT_EQ(Found(pg, {"Café", "--store", "north"}), Ids{"north/1"});
  EXPECT_EQ(Found(pg, {"Молоко", "noir"}), Ids{"south/2"});  // words on two lines
  EXPECT_EQ(Found(pg, {"crème", "noir"}), Ids{});
  EXPECT_EQ(Found(pg, {"50%"}), Ids{});  // % is a character, not a pattern
  EXPECT_EQ(Found(pg, {"TOTAL", "--since", "2026-01-11", "--until", "2026-01-12"}),
            (Ids{"south/1", "north/2"}));
  EXPECT_EQ(Found(pg, {"--void", "--channel", "a"}), Ids{"south/2"});

  // The receipt document: the store first, then the journal's fields and
  // every line; the table: the store, and the lines that hold a word.
  const Result json = Search(pg, {"--json", "свежее"});
  EXPECT_EQ(json.out.rfind(R"({"store":"south","id":2,"channel":"a","pos":1,"start":)", 0), 0u)
      << json.out;
  EXPECT_NE(json.out.find(R"("lines":[{"channel":"a","time":)"), std::string::npos) << json.out;
  const Result text = Search(pg, {"noir"});
  EXPECT_NE(text.out.find("south      a"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("    Café noir\n1 receipts\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("Молоко"), std::string::npos) << text.out;

  // A database of version 2 (a row a line) keeps its receipts, found by
  // their words, their lines in order, after the upgrade.
  pg.Central("DROP VIEW lines; DROP TABLE receipts, alarms, channels, stores, poshark_schema");
  const auto& steps = poshark::tool::SchemaSteps();
  pg.Central(
      "SET ROLE poshark;" + steps[0] + steps[1] +
      "CREATE TABLE receipts_p202512 PARTITION OF receipts FOR VALUES FROM ('2025-12-01')"
      " TO ('2026-01-01'); CREATE TABLE lines_p202512 PARTITION OF lines FOR VALUES FROM"
      " ('2025-12-01') TO ('2026-01-01'); CREATE TABLE poshark_schema (version integer);"
      " INSERT INTO poshark_schema VALUES (2);"
      " INSERT INTO receipts VALUES ('west', 'a', 7, 1, '2025-12-24 10:00Z', NULL, true,"
      " false, 0, '{\"store\":\"west\",\"id\":7}');"
      " INSERT INTO lines SELECT 'west', 'a', 7, '2025-12-24 10:00Z', n, '2025-12-24 10:00Z',"
      " NULL, t, jsonb_build_object('text', t) FROM (VALUES (2, 'TOTAL 1.00'),"
      " (1, 'Bûche de Noël')) v(n, t)");
  Fill(pg);
  EXPECT_EQ(pg.Central("SELECT version FROM poshark_schema"), Ids{"3"});
  EXPECT_EQ(Found(pg, {"bûche", "--store", "west"}), Ids{"west/7"});
  EXPECT_EQ(pg.Central("SELECT text FROM lines WHERE store = 'west' ORDER BY n"),
            (Ids{"Bûche de Noël", "TOTAL 1.00"}));
}

TEST(CentralSearch, RefusedLoginExitsOneWithoutThePasswordAndBadArgumentsTwo) {
  Postgres pg;
  const std::string url =
      "postgresql://poshark:not-the-pass@127.0.0.1:" + std::to_string(pg.Port()) + "/central";
  const Result refused = RunTool({{"search", "--db", url, "x"}});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("password authentication failed"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("not-the-pass"), std::string::npos) << refused.err;
  EXPECT_EQ(RunTool({{"search", "--store", "north", "x"}}).code, 2);
  EXPECT_EQ(RunTool({{"search", "--db", url, "--journal", "j.sqlite"}}).code, 2);
}

// Publishes one message (QoS 1) and waits for the broker's acknowledgement.
void Publish(int port, const std::string& topic, const std::string& payload) {
  mosquitto_lib_init();
  mosquitto* m = mosquitto_new(nullptr, true, nullptr);
  ASSERT_EQ(mosquitto_connect(m, "127.0.0.1", port, 5), MOSQ_ERR_SUCCESS);
  int mid = 0;
  ASSERT_EQ(mosquitto_publish(m, &mid, topic.c_str(), static_cast<int>(payload.size()),
                              payload.data(), 1, false),
            MOSQ_ERR_SUCCESS);
  for (int i = 0; i < 20 && mosquitto_want_write(m); ++i) mosquitto_loop(m, 100, 1);
  for (int i = 0; i < 5; ++i) mosquitto_loop(m, 100, 1);  // the acknowledgement
  mosquitto_disconnect(m);
  mosquitto_destroy(m);
}

// Reads until `what` came or 10 s passed; answers what came.
std::string ReadUntilHas(int fd, const std::string& what) {
  std::string got;
  const auto end = Clock::now() + std::chrono::seconds(10);
  char buf[4096];
  while (got.find(what) == std::string::npos && Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

TEST(CentralSearch, CollectsPageNamesTheReceiptOfACameraTimeTheStoresHealthAndLiveAlarms) {
  Postgres pg;
  Broker broker;
  broker.Start();
  Fill(pg);
  TempDir dir;
  dir.Write("pw", std::string(kPgPassword) + "\n");
  chmod((dir / "pw").c_str(), 0600);
  const std::string tail = "\n[broker]\nurl = mqtt://127.0.0.1:" + std::to_string(broker.Port()) +
                           "\n[database]\nurl = " + pg.Url() + "\npassword_file = " + (dir / "pw") +
                           "\n";
  // An address others reach needs a token.
  dir.Write("open.ini", "[service]\nhttp = 0.0.0.0:0\n" + tail);
  const Result open = RunTool({{"collect", "--config", dir / "open.ini"}});
  EXPECT_EQ(open.code, 2);
  EXPECT_NE(open.err.find("[service] http"), std::string::npos) << open.err;

  dir.Write("c.ini", "[service]\nhttp = 127.0.0.1:0\ntoken = " + std::string(kToken) + tail);
  ToolProcess collect({{"collect", "--config", dir / "c.ini"}});
  ASSERT_TRUE(collect.WaitForErr("broker: subscribed")) << collect.Err();
  std::smatch m;
  const std::string log = collect.Err();
  ASSERT_TRUE(std::regex_search(log, m, std::regex(R"(page on http://[\d.]+:(\d+))"))) << log;
  const int port = std::stoi(m[1]);
  const std::string t = std::string("token=") + kToken;

  // 2026-01-13T10:00:30Z: south's receipt 2 on till a was open then.
  const std::string camera = "/api/receipt?store=south&channel=a&time=1768298430000&" + t;
  auto [status, reply] = Request(port, "GET", camera);
  EXPECT_EQ(status, 200) << reply;
  EXPECT_NE(reply.find(R"({"store":"south","id":2,)"), std::string::npos) << reply;
  EXPECT_EQ(
      Request(port, "GET", "/api/receipt?store=north&channel=a&time=1768298430000&" + t).first,
      404);  // north's till a had closed three days before
  EXPECT_EQ(Request(port, "GET", "/api/receipt?store=south&channel=a&time=1768298430000").first,
            401);
  EXPECT_EQ(Request(port, "GET", "/metrics?token=wrong-token").first, 401);
  reply = Request(port, "GET", "/api/search?q=TOTAL&store=north&" + t).second;
  EXPECT_EQ(Count(reply, R"("store":"north")"), 2u) << reply;
  EXPECT_EQ(Count(reply, R"("store":"south")"), 0u) << reply;

  const std::string metrics = Request(port, "GET", "/metrics?" + t).second;
  for (const char* want :
       {"poshark_store_online{store=\"north\"} 1\n", "poshark_store_online{store=\"south\"} 0\n",
        "poshark_channel_last_receipt_seconds{store=\"south\",channel=\"a\"} 1768298400\n",
        "poshark_channel_last_receipt_seconds{store=\"north\",channel=\"b\"} 1768125600\n"})
    EXPECT_NE(metrics.find(want), std::string::npos) << want << metrics;
  EXPECT_NE(Request(port, "GET", "/api/stores?" + t).second.find(R"("status":"offline")"),
            std::string::npos);

  // An alarm committed by the collector reaches an open live page.
  const int stream = ConnectLoopback(port);
  SendAll(stream, "GET /events?" + t + " HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_NE(ReadUntilHas(stream, "200 OK").find("200 OK"), std::string::npos);
  Publish(broker.Port(), "poshark/east/a/1/alarm",
          R"({"store":"east","id":9,"receipt":4,"channel":"a","time":"2026-01-14T08:00:00Z",)"
          R"("pos":1,"text":"VOID 99.00","alarms":[{"name":"void"}]})");
  const std::string events = ReadUntilHas(stream, "VOID 99.00");
  close(stream);
  EXPECT_NE(events.find("data: {"), std::string::npos) << events << collect.Err();
  EXPECT_NE(events.find(R"("store":"east")"), std::string::npos) << events;
  collect.Signal(SIGTERM);
  EXPECT_EQ(collect.Wait(std::chrono::seconds(10)), 0) << collect.Err();
}

}  // namespace
}  // namespace poshark_test
