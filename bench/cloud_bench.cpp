// The cloud listing's own costs beside their floors, in one run:
//  - a 1,000-instance DescribeInstances page (about 7 MB, indented as EC2
//    sends it) read into the element tree, beside a bare expat pass over the
//    same bytes; and the tree's heap beside the body's size;
//  - a 200-droplet DigitalOcean page decoded, beside a bare nlohmann parse;
//  - 17 regions listed against a loopback EC2 fake that takes 100 ms per
//    answer, beside the floor of three rounds (six regions at once).
// Goals: the tree within 2x the bare pass and within 4x the body in memory;
// the 17 regions within three rounds plus 10 %.
//
// A TLS handshake is timed beside them, with the key exchange this machine's
// OpenSSL settings choose (the transport keeps to them) and with X25519:
// most of a round's cost beyond its answer is its handshake.
//
//   cloud_bench [rounds]        (CLOUD_BENCH_ANSWER_MS=0 shows the cost of the requests alone)
#include <arpa/inet.h>
#include <expat.h>
#include <malloc.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "bench/support.h"
#include "cloud/providers.h"
#include "cloud/testing/fake_api.h"

namespace {

using namespace norvo;
using namespace std::chrono_literals;
// Results of the timed work are added here. A volatile object's reads and writes may not be
// dropped, so the compiler can't remove a parse whose result nothing else uses. It is spelled
// `sink = sink + x` because C++20 deprecates compound assignment to a volatile.
volatile std::size_t sink = 0;

// One instance as DescribeInstances writes it, with the sets a real one carries.
std::string instance(int i) {
  const std::string n = std::to_string(i);
  std::string x =
      "        <item>\n"
      "          <instanceId>i-0" + n + "abcdef1234567</instanceId>\n"
      "          <imageId>ami-0abcdef12345678" + std::to_string(i % 10) + "</imageId>\n"
      "          <instanceState>\n            <code>16</code>\n            <name>running</name>\n          </instanceState>\n"
      "          <privateDnsName>ip-10-0-" + std::to_string(i / 250) + "-" + std::to_string(i % 250) +
      ".eu-west-1.compute.internal</privateDnsName>\n"
      "          <dnsName>ec2-54-194-252-215.eu-west-1.compute.amazonaws.com</dnsName>\n"
      "          <reason/>\n          <keyName>deploy-key</keyName>\n          <amiLaunchIndex>0</amiLaunchIndex>\n"
      "          <productCodes/>\n          <instanceType>t3.micro</instanceType>\n"
      "          <launchTime>2024-03-01T10:15:30.000Z</launchTime>\n"
      "          <placement>\n            <availabilityZone>eu-west-1a</availabilityZone>\n"
      "            <groupName/>\n            <tenancy>default</tenancy>\n          </placement>\n"
      "          <monitoring>\n            <state>disabled</state>\n          </monitoring>\n"
      "          <subnetId>subnet-0abc1234def567890</subnetId>\n          <vpcId>vpc-0abc1234def567890</vpcId>\n"
      "          <privateIpAddress>10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) +
      "</privateIpAddress>\n          <ipAddress>54.194." + std::to_string(i / 250) + "." + std::to_string(i % 250) +
      "</ipAddress>\n          <sourceDestCheck>true</sourceDestCheck>\n"
      "          <groupSet>\n            <item>\n              <groupId>sg-0abc1234def567890</groupId>\n"
      "              <groupName>web</groupName>\n            </item>\n          </groupSet>\n"
      "          <architecture>x86_64</architecture>\n          <rootDeviceType>ebs</rootDeviceType>\n"
      "          <rootDeviceName>/dev/xvda</rootDeviceName>\n          <blockDeviceMapping>\n";
  // One pass, for the root volume alone: d = 0 gives /dev/xvda, the rootDeviceName written above.
  // A higher bound would add /dev/xvdb and so on, each with its own volume id.
  for (int d = 0; d < 1; ++d)
    x += "            <item>\n              <deviceName>/dev/xvd" + std::string(1, static_cast<char>('a' + d)) +
         "</deviceName>\n              <ebs>\n                <volumeId>vol-0abc1234def56789" + std::to_string(d) +
         "</volumeId>\n                <status>attached</status>\n"
         "                <attachTime>2024-03-01T10:15:31.000Z</attachTime>\n"
         "                <deleteOnTermination>true</deleteOnTermination>\n              </ebs>\n            </item>\n";
  x += "          </blockDeviceMapping>\n          <virtualizationType>hvm</virtualizationType>\n"
       "          <clientToken/>\n          <tagSet>\n";
  // Four tags, each value made of its key and the instance's number: instance 7 has Name-7,
  // team-7, env-7 and owner-7. The key is wrapped in std::string because two C strings can't be
  // joined with +.
  for (const char* key : {"Name", "team", "env", "owner"})
    x += "            <item>\n              <key>" + std::string(key) + "</key>\n              <value>" + key + "-" + n +
         "</value>\n            </item>\n";
  x += "          </tagSet>\n          <hypervisor>xen</hypervisor>\n          <networkInterfaceSet>\n";
  // Two interfaces that differ only in the last digit of their id and MAC address and in their
  // device index. They repeat names the instance itself has, such as subnetId, privateIpAddress
  // and groupSet, one or more levels deeper, and they make up a large part of each instance's
  // elements.
  for (int e = 0; e < 2; ++e)
    x += "            <item>\n              <networkInterfaceId>eni-0abc1234def5678" + std::to_string(e) +
         "</networkInterfaceId>\n              <subnetId>subnet-0abc1234def567890</subnetId>\n"
         "              <vpcId>vpc-0abc1234def567890</vpcId>\n              <description/>\n"
         "              <ownerId>123456789012</ownerId>\n              <status>in-use</status>\n"
         "              <macAddress>02:4f:7e:aa:bb:c" + std::to_string(e) + "</macAddress>\n"
         "              <privateIpAddress>10.0.0.12</privateIpAddress>\n"
         "              <privateDnsName>ip-10-0-0-12.eu-west-1.compute.internal</privateDnsName>\n"
         "              <sourceDestCheck>true</sourceDestCheck>\n              <groupSet>\n                <item>\n"
         "                  <groupId>sg-0abc1234def567890</groupId>\n                  <groupName>web</groupName>\n"
         "                </item>\n              </groupSet>\n              <attachment>\n"
         "                <attachmentId>eni-attach-0abc1234def56789</attachmentId>\n"
         "                <deviceIndex>" + std::to_string(e) + "</deviceIndex>\n                <status>attached</status>\n"
         "                <attachTime>2024-03-01T10:15:30.000Z</attachTime>\n"
         "                <deleteOnTermination>true</deleteOnTermination>\n              </attachment>\n"
         "              <association>\n                <publicIp>54.194.252.215</publicIp>\n"
         "                <publicDnsName>ec2-54-194-252-215.eu-west-1.compute.amazonaws.com</publicDnsName>\n"
         "                <ipOwnerId>amazon</ipOwnerId>\n              </association>\n"
         "              <privateIpAddressesSet>\n                <item>\n"
         "                  <privateIpAddress>10.0.0.12</privateIpAddress>\n"
         "                  <privateDnsName>ip-10-0-0-12.eu-west-1.compute.internal</privateDnsName>\n"
         "                  <primary>true</primary>\n                </item>\n              </privateIpAddressesSet>\n"
         "              <ipv6AddressesSet/>\n              <interfaceType>interface</interfaceType>\n"
         "            </item>\n";
  x += "          </networkInterfaceSet>\n          <ebsOptimized>false</ebsOptimized>\n"
       "          <enaSupport>true</enaSupport>\n          <cpuOptions>\n            <coreCount>1</coreCount>\n"
       "            <threadsPerCore>2</threadsPerCore>\n          </cpuOptions>\n"
       "          <capacityReservationSpecification>\n"
       "            <capacityReservationPreference>open</capacityReservationPreference>\n"
       "          </capacityReservationSpecification>\n          <hibernationOptions>\n"
       "            <configured>false</configured>\n          </hibernationOptions>\n          <metadataOptions>\n"
       "            <state>applied</state>\n            <httpTokens>required</httpTokens>\n"
       "            <httpPutResponseHopLimit>2</httpPutResponseHopLimit>\n"
       "            <httpEndpoint>enabled</httpEndpoint>\n          </metadataOptions>\n"
       "          <platformDetails>Linux/UNIX</platformDetails>\n          <usageOperation>RunInstances</usageOperation>\n"
       "          <bootMode>uefi-preferred</bootMode>\n          <currentInstanceBootMode>legacy-bios</currentInstanceBootMode>\n"
       "        </item>\n";
  return x;
}

// Wraps each instance in a reservation of its own, so reservationSet gets `count` items with one
// instance each, rather than one reservation holding them all. A change to the text here or in
// instance() moves the body size that both the time and the memory ratio rest on.
std::string describeInstances(int count) {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DescribeInstancesResponse "
                  "xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\">\n"
                  "  <requestId>8f7724cf-496f-496e-8fe3-example</requestId>\n  <reservationSet>\n";
  for (int i = 0; i < count; ++i) {
    x += "    <item>\n      <reservationId>r-0abc1234def56789</reservationId>\n      <ownerId>123456789012</ownerId>\n"
         "      <groupSet/>\n      <instancesSet>\n" + instance(i) + "      </instancesSet>\n    </item>\n";
  }
  return x + "  </reservationSet>\n</DescribeInstancesResponse>\n";
}

// Builds the page as a JSON value and returns its text. In nlohmann's brace lists, a list made up
// only of pairs that start with a string becomes an object, and other lists become arrays: {"id",
// 3164444} is a member, while {"backups", "ipv6", "monitoring"} is an array of three strings.
std::string dropletPage(int count) {
  nlohmann::json droplets = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    // Only the id and the name change from droplet to droplet. The empty snapshot_ids is written
    // with json::array() because empty braces would not give an array.
    droplets.push_back(
        {{"id", 3164444 + i},
         {"name", "web-" + std::to_string(i)},
         {"memory", 1024},
         {"vcpus", 1},
         {"disk", 25},
         {"locked", false},
         {"status", "active"},
         {"created_at", "2024-03-01T10:15:30Z"},
         {"features", {"backups", "ipv6", "monitoring"}},
         {"backup_ids", {53893572}},
         {"snapshot_ids", nlohmann::json::array()},
         {"image",
          {{"id", 63663980}, {"name", "22.04 (LTS) x64"}, {"distribution", "Ubuntu"}, {"slug", "ubuntu-22-04-x64"},
           {"public", true}, {"regions", {"nyc3", "ams3", "sfo3", "fra1"}}, {"min_disk_size", 20}}},
         {"size_slug", "s-1vcpu-1gb"},
         {"networks",
          {{"v4",
            {{{"ip_address", "10.128.192.124"}, {"netmask", "255.255.0.0"}, {"gateway", "nil"}, {"type", "private"}},
             {{"ip_address", "192.241.165.154"}, {"netmask", "255.255.240.0"}, {"gateway", "192.241.160.1"},
              {"type", "public"}}}},
           {"v6",
            {{{"ip_address", "2604:a880:0:1010::18a:a001"}, {"netmask", 64}, {"gateway", "2604:a880:0:1010::1"},
              {"type", "public"}}}}}},
         {"region",
          {{"name", "New York 3"}, {"slug", "nyc3"}, {"features", {"backups", "ipv6", "metadata"}}, {"available", true},
           {"sizes", {"s-1vcpu-1gb", "s-1vcpu-2gb", "s-2vcpu-2gb"}}}},
         {"tags", {"web", "env:prod"}},
         {"vpc_uuid", "760e09ef-dc84-11e8-981e-3cfdfeaae000"}});
  }
  // The total equals the number of droplets and `pages` is an empty object, so the page names no
  // next one. dump() without an indent writes it compactly, with no line breaks, unlike the
  // indented XML body.
  return nlohmann::json{{"droplets", droplets}, {"links", {{"pages", nlohmann::json::object()}}}, {"meta", {{"total", count}}}}
      .dump();
}

// Bytes in allocated blocks, as glibc's malloc counts them for the whole process. A difference of
// two readings is the size of one object only if nothing else allocates or frees in between.
std::size_t heapInUse() { return mallinfo2().uordblks; }
long peakKiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // A high-water mark, in KiB on Linux: it never falls when memory is freed. Growth therefore
  // shows only where a step goes beyond everything the process reached earlier.
  return u.ru_maxrss;
}

// The floor for reading XML: no handlers are set, so expat only scans the text and checks that it
// is well formed, and builds nothing. A parser is made and freed on each call, so that cost is
// part of the time.
void bareExpat(const std::string& body) {
  XML_Parser p = XML_ParserCreate(nullptr);
  // The whole body goes in as one final piece, so a document that ends too early is an error too.
  // XML_Parse takes its length as an int, which bounds the body to what an int holds; the 7 MB
  // page is far below that.
  if (XML_Parse(p, body.data(), static_cast<int>(body.size()), XML_TRUE) != XML_STATUS_OK) bench::die("bare expat");
  // Has to be read before the parser is freed.
  sink = sink + XML_GetCurrentLineNumber(p);
  XML_ParserFree(p);
}

// One TLS handshake with a loopback server of the fake's authority, made
// as libcurl makes it (OpenSSL with the machine's own settings), or with
// `groups` alone: its key exchange and how long it took, the server's half
// included. The 17 regions make 17 of them, in three rounds.
struct Handshake {
  // The key exchange by OpenSSL's name for it, or "?" where it has none.
  std::string group;
  double ms = 0;
};
// Only SSL_connect is timed; the context, the CA file and the TCP connection are ready before the
// clock starts. Each call makes its own context and connection, so no session is carried over and
// every handshake is a full one. With `groups` null, the group list stays as SSL_CTX_new set it
// up.
Handshake handshake(const cloud::testing::HttpsServer& server, const std::string& caFile, const char* groups) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
  // Makes the handshake fail unless the server's certificate chains to the CA loaded above.
  // Checking the certificate is thus part of the measured time.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Must come before SSL_new, which copies the context's settings into the connection.
  if (groups != nullptr && SSL_CTX_set1_groups_list(ctx, groups) != 1) bench::die("no such TLS group");
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(server.port()));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) bench::die("connect to the TLS server");
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  // The server name travels in the client's first message, so it has to be set before SSL_connect.
  SSL_set_tlsext_host_name(ssl, cloud::testing::ec2Hosts().front().c_str());
  const auto start = std::chrono::steady_clock::now();
  if (SSL_connect(ssl) != 1) bench::die("TLS handshake failed");
  Handshake h;
  h.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Asked while the connection still exists; the name is copied into the result before SSL_free.
  const char* name = SSL_group_to_name(ssl, SSL_get_negotiated_group(ssl));
  h.group = name != nullptr ? name : "?";
  // SSL_set_fd leaves the socket in the caller's ownership, so SSL_free doesn't close it and the
  // close below is needed.
  SSL_free(ssl);
  ::close(fd);
  SSL_CTX_free(ctx);
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  // The other loops scale from this number: the default 15 gives 15 rounds for the XML, 60 for the
  // JSON and 5 for the 17 regions.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;

  // The element tree beside a bare expat pass.
  const std::string page = describeInstances(1000);
  // Both baselines are taken once the page exists, so the body itself isn't counted as the tree's
  // memory.
  const long peakBefore = peakKiB();
  const std::size_t heapBefore = heapInUse();
  std::size_t treeBytes = 0;
  {
    // This first parse comes before the timed rounds because the peak only rises: after them, one
    // more tree would hardly move it.
    auto tree = cloud::XMLNode::parse(page);
    if (!tree) bench::die(tree.error().text());
    // Read while the tree is still alive; after this block its memory is free again.
    treeBytes = heapInUse() - heapBefore;
  }
  const long peakGrowth = peakKiB() - peakBefore;
  auto bare = bench::timeRounds(rounds, [&] { bareExpat(page); });
  // The root is destroyed at the end of each round, so the time includes freeing the tree, just as
  // bareExpat includes freeing its parser.
  auto tree = bench::timeRounds(rounds, [&] {
    auto root = cloud::XMLNode::parse(page);
    // Used without a check because the same page was parsed successfully above.
    sink = sink + root->children().size();
  });
  // Both medians are in microseconds, so the unit cancels here; the printed figures are divided by
  // 1000 to give milliseconds.
  const double treeRatio = tree.median() / bare.median();
  const double memoryRatio = static_cast<double>(treeBytes) / static_cast<double>(page.size());
  std::printf("DescribeInstances, 1000 instances, %.1f MB, %d rounds\n", static_cast<double>(page.size()) / 1e6, rounds);
  std::printf("  XMLNode::parse  median %7.2f ms   bare expat %7.2f ms   ratio %.2f (goal <= 2)   %s\n",
              tree.median() / 1000, bare.median() / 1000, treeRatio, bench::verdict(treeRatio <= 2));
  std::printf("  tree in memory  %7.1f MB   body %.1f MB   ratio %.2f (goal <= 4)   %s   peak RSS growth %.1f MB\n",
              static_cast<double>(treeBytes) / 1e6, static_cast<double>(page.size()) / 1e6, memoryRatio,
              bench::verdict(memoryRatio <= 4), static_cast<double>(peakGrowth) / 1024);

  // A droplet page beside a bare JSON parse.
  const std::string droplets = dropletPage(200);
  auto bareJson = bench::timeRounds(rounds * 4, [&] { sink = sink + nlohmann::json::parse(droplets).size(); });
  // Covers more than its baseline: the page is decoded and each droplet is then turned into a
  // machine. The ratio is printed without a goal.
  auto decoded = bench::timeRounds(rounds * 4, [&] {
    auto p = cloud::DigitalOcean::Page::decode(droplets);
    if (!p) bench::die(p.error().text());
    for (const auto& d : p->droplets) sink = sink + cloud::DigitalOcean::machine(d).name.size();
  });
  std::printf("DigitalOcean page, 200 droplets, %.0f kB\n", static_cast<double>(droplets.size()) / 1e3);
  std::printf("  decoded to machines median %6.2f ms   bare nlohmann parse %6.2f ms   ratio %.2f\n",
              decoded.median() / 1000, bareJson.median() / 1000, decoded.median() / bareJson.median());

  // 17 regions against a fake that takes 100 ms per answer.
  const std::vector<std::string>& regions = cloud::testing::kRegions;
  // A listing with no instances, so the time measured is that of the requests and not of reading
  // their bodies.
  const std::string empty =
      "<DescribeInstancesResponse xmlns=\"http://ec2.amazonaws.com/doc/2016-11-15/\"><requestId>x</requestId>"
      "<reservationSet/></DescribeInstancesResponse>";
  const char* answerMs = std::getenv("CLOUD_BENCH_ANSWER_MS");
  // Unset means 100 ms. With 0 the floor below is 0 as well, so the median is the figure to read
  // then, not the ratio.
  const std::chrono::milliseconds kAnswer(answerMs != nullptr ? std::atoi(answerMs) : 100);
  // The handler refers to `kAnswer` and `empty`, which are declared before the fake and so outlive
  // it. It gives the same answer whatever is asked.
  cloud::testing::FakeApi fake(cloud::testing::ec2Hosts(), [&](const cloud::testing::SeenRequest&) {
    std::this_thread::sleep_for(kAnswer);
    return cloud::HTTPResponse{200, {}, empty};
  });
  auto transport = fake.transport();
  const cloud::EC2 ec2("AKIDEXAMPLE", "bench-secret", transport, [] { return std::chrono::system_clock::now(); });
  // A third of the rounds but at least three, since each listing waits through three rounds of
  // answers: 300 ms or more at the default.
  auto listing = bench::timeRounds(std::max(3, rounds / 3), [&] {
    auto machines = ec2.machines(regions);
    if (!machines) bench::die(machines.error().text());
  });
  // One round alone, with one region and with six: what each round costs beyond its answer.
  for (long n : {1L, 6L}) {
    // Six regions still fit in one round, so both figures hold a single answer's wait, and what
    // the second has on top is the cost of five more requests at once. `n` must not exceed the
    // number of regions.
    const std::vector<std::string> some(regions.begin(), regions.begin() + n);
    auto round = bench::timeRounds(3, [&] {
      if (!ec2.machines(some)) bench::die("one round failed");
    });
    std::printf("  one round of %ld region(s): median %.0f ms\n", n, round.median() / 1000);
  }
  // What a handshake costs here: the machine's OpenSSL settings choose the
  // key exchange for the transport and the fake alike.
  {
    base::testing::TempDir dir("cloud-tls");
    const cloud::testing::TestAuthority authority("Norvo Test CA", cloud::testing::ec2Hosts());
    // Written before the first handshake, and the folder has to last until the final one, because
    // every call loads the file anew.
    authority.writeCA(dir.str() + "/ca.pem");
    cloud::testing::HttpsServer server(authority,
                                       [](const cloud::testing::SeenRequest&) { return cloud::HTTPResponse{}; });
    std::string group;
    bench::Figures asSet, x25519;
    // The two kinds take turns, so a change in the machine's load during the run falls on both
    // alike.
    for (int i = 0; i < 20; ++i) {
      const Handshake set = handshake(server, dir.str() + "/ca.pem", nullptr);
      group = set.group;
      // Figures holds microseconds, hence the factor of 1000.
      asSet.us.push_back(set.ms * 1000);
      x25519.us.push_back(handshake(server, dir.str() + "/ca.pem", "X25519").ms * 1000);
    }
    std::printf("  TLS handshake, both sides: median %.1f ms with the machine's key exchange (%s), %.1f ms with X25519\n",
                asSet.median() / 1000, group.c_str(), x25519.median() / 1000);
  }
  // Seventeen regions, six at once, go as 6 + 6 + 5, so three answers of 100 ms make 300 ms and
  // the goal is met up to 330 ms. The 3 is fixed: with 19 regions, or fewer at once, it would have
  // to change.
  const double floorMs = 3.0 * static_cast<double>(kAnswer.count());
  const double listingMs = listing.median() / 1000;
  std::printf("EC2, 17 regions, %d ms per answer: median %.0f ms   floor of three rounds %.0f ms   ratio %.3f "
              "(goal <= 1.10)   %s\n",
              static_cast<int>(kAnswer.count()), listingMs, floorMs, listingMs / floorMs,
              bench::verdict(listingMs <= floorMs * 1.1));
  // A missed goal shows only in the printed verdicts; the exit status is 0 either way.
  return 0;
}
