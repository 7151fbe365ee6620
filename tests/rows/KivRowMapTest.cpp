// The id-keyed map of a row collection against a node-based map, over long runs of insertions and
// removals whose ids collide in the index (runs of consecutive ids, ids of one stride, negative
// ids), so that displaced entries, backward shifts on removal and rehashing are all exercised.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include <kiv/rows/KivRowMap.h>

namespace {

using Veltrane::Oristal::DataObjects::KivRowMap;
using Veltrane::Oristal::DataObjects::KivTableRow;

// A stand-in object per id: the map only stores and compares the pointers.
std::shared_ptr<KivTableRow> Marker(std::int32_t id) {
    return std::shared_ptr<KivTableRow>(std::shared_ptr<int>(), reinterpret_cast<KivTableRow*>(std::intptr_t{id} * 16 + 8));
}

void ExpectSame(const KivRowMap& map, const std::unordered_map<std::int32_t, std::shared_ptr<KivTableRow>>& model,
                const std::vector<std::int32_t>& probes) {
    ASSERT_EQ(map.size(), model.size());
    for (std::int32_t id : probes) {
        const auto* found = map.Find(id);
        const auto expected = model.find(id);
        ASSERT_EQ(found != nullptr, expected != model.end()) << "id " << id;
        if (found != nullptr) {
            ASSERT_EQ(found->get(), expected->second.get()) << "id " << id;
        }
    }
    std::size_t enumerated = 0;
    for (const auto& row : map) {
        ASSERT_TRUE(row);
        ++enumerated;
    }
    ASSERT_EQ(enumerated, model.size());
}

struct IdPattern {
    const char* Name;
    std::int32_t Start;
    std::int32_t Stride;
};

TEST(KivRowMap, InsertionsAndRemovalsAgreeWithANodeBasedMap) {
    const IdPattern patterns[] = {{"consecutive", 1, 1}, {"stride of 1024", 1, 1024}, {"negative", -50000, 7},
                                  {"large", 2'000'000'000, -3}};
    for (const IdPattern& pattern : patterns) {
        SCOPED_TRACE(pattern.Name);
        KivRowMap map;
        std::unordered_map<std::int32_t, std::shared_ptr<KivTableRow>> model;
        std::vector<std::int32_t> ids;
        for (std::int32_t i = 0; i < 5000; ++i) ids.push_back(pattern.Start + i * pattern.Stride);
        std::mt19937 random(12345);
        for (int step = 0; step < 40000; ++step) {
            const std::int32_t id = ids[random() % ids.size()];
            if (random() % 3 != 0) {
                auto [entry, inserted] = map.TryEmplace(id);
                ASSERT_EQ(inserted, !model.contains(id));
                if (inserted) {
                    *entry = Marker(id);
                    model.emplace(id, *entry);
                }
            } else {
                ASSERT_EQ(map.Erase(id), model.erase(id) == 1);
            }
            if (step % 4000 == 0) ExpectSame(map, model, ids);
        }
        ExpectSame(map, model, ids);
        map.Clear();
        model.clear();
        ExpectSame(map, model, ids);
    }
}

}  // namespace
