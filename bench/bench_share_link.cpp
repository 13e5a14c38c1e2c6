/*
 * Measures how many share links a second can be parsed out of one long text. The text mixes five
 * link forms and is built before the timed loop, which holds just the parse.
 */
#include <benchmark/benchmark.h>

#include "services/share_link.h"

namespace {

QString mixedLinks(int count)
{
    const QString vmess = QStringLiteral("vmess://")
        + QString::fromLatin1(QByteArrayLiteral(R"({"add":"vm.example","port":"443","id":"b831381d-6324-4d53-ad4f-)"
                                                R"(8cda48b30811","net":"ws","host":"cdn.example","path":"/ray",)"
                                                R"("tls":"tls","ps":"Tokyo"})")
                                  .toBase64());
    // %2F, %20 and %40 also read as arg() markers, but arg() fills only the lowest number, so %1
    // is replaced and these escapes stay.
    const QString templates[] = {
        QStringLiteral("vless://b831381d-6324-4d53-ad4f-8cda48b30811@de%1.example.com:443?type=ws&security=tls"
                       "&sni=de.example.com&host=cdn.example.com&path=%2Fws&fp=chrome#Frankfurt%20%1"),
        QStringLiteral("vless://b831381d-6324-4d53-ad4f-8cda48b30811@203.0.113.9:%1?type=tcp&security=reality"
                       "&pbk=SbVKOEMjK0sIlbwg4akyBg5mL5KZwwB-ed4eEE7YnRc&sid=6ba8&flow=xtls-rprx-vision#NL %1"),
        QStringLiteral("trojan://p%40ssword@tr%1.example.com:443?peer=tr.example.com&type=grpc&serviceName=g#Trojan"),
        QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0@ss%1.example.com:8388#Singapore%20%1"),
    };
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        // Each 20 lines hold every form four times: i = 4 gives vmess, i = 5 the reality link with
        // port 6. The remainder keeps that port within 1 to 60000.
        lines << (i % 5 == 4 ? vmess : templates[i % 4].arg(i % 60000 + 1));
    }
    return lines.join(u'\n');
}

void parseMany(benchmark::State& state)
{
    const QString text = mixedLinks(int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(ShareLink::parseMany(text, QStringLiteral("man_bench")));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(parseMany)->Arg(10000)->Unit(benchmark::kMillisecond);
