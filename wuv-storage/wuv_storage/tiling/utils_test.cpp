#include "wuv_storage/tiling/utils.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_database/versioning/geometry_tile.hpp"
#include "wuv_storage/backend/capnp_backend/capnp_backend.hpp"
#include "wuv_storage/testing.hpp"

namespace wuv_storage::tiling::utils {
namespace {

namespace props = wuv_geometry::properties;
using wuv_database::versioning::geometry_tile::PropertyTile;
using wuv_geometry::buffered_geometry::RawProperty;
using wuv_geometry::properties::PropertyAttachment;

Property definition(std::int64_t id, std::string name, PropertyType type) {
  Property p;
  p.id = id;
  p.name = std::move(name);
  p.property_type = type;
  p.feature_class = 3;
  return p;
}

props::PropertyContainer container(PropertyKind kind, std::vector<props::PropertyValue> values) {
  props::PropertyContainer c = props::new_container(kind);
  for (auto& v : values) EXPECT_TRUE(props::push_value(c, std::move(v)));
  return c;
}

RawPropertyKind property(std::string name, PropertyKind kind,
                         PropertyAttachment attachment = PropertyAttachment::Vertex) {
  return RawPropertyKind{attachment, RawProperty{std::move(name), props::new_container(kind)}};
}

// A writer that records its calls and yields "name#id", failing for the names in `failing`.
struct RecordingWriter {
  std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
  std::vector<std::string> failing;

  PropertyWriter<std::string> writer() const {
    return [calls = calls, failing = failing](std::int64_t id, const RawPropertyKind& p)
               -> wuv::Result<std::string> {
      const std::string text = fmt::format("{}#{}", p.property.name, id);
      calls->push_back(text);
      for (const auto& name : failing)
        if (name == p.property.name) return std::unexpected(wuv::Report::message("write failed"));
      return text;
    };
  }
};

// Each polled result: the writer's text, or "not found <id>" for FeaturePropertyNotFound, or
// the failure's display text.
std::vector<std::string> drain(OrderedTasks<std::string>& tasks) {
  std::vector<std::string> out;
  while (auto result = tasks.next()) {
    if (*result) {
      out.push_back(**result);
    } else if (const auto* nf =
                   testing::storage_root<storage_error::FeaturePropertyNotFound>(result->error())) {
      out.push_back(fmt::format("not found {}", nf->id));
    } else {
      out.push_back(result->error().display());
    }
  }
  return out;
}

TEST(TilingStoredType, NamesTheSameKindWhateverItsNumber) {
  const std::vector<std::pair<PropertyKind, PropertyType>> table = {
      {PropertyKind::Integer, PropertyType::Int},
      {PropertyKind::Float64, PropertyType::Float64},
      {PropertyKind::Float32, PropertyType::Float32},
      {PropertyKind::Bool, PropertyType::Bool},
      {PropertyKind::String, PropertyType::String},
      {PropertyKind::VecInt, PropertyType::VecInt},
      {PropertyKind::VecFloat64, PropertyType::VecFloat64},
      {PropertyKind::VecFloat32, PropertyType::VecFloat32},
      {PropertyKind::VecBool, PropertyType::VecBool},
      {PropertyKind::Timestamp, PropertyType::Timestamp},
  };
  for (const auto& [kind, type] : table) EXPECT_EQ(stored_type_of(kind), type) << fmt::format("{}", wuv::dbg(kind));
  EXPECT_EQ(static_cast<int>(stored_type_of(PropertyKind::Float32)), 4);
  EXPECT_EQ(static_cast<int>(stored_type_of(PropertyKind::Bool)), 2);
}

struct PairingCase {
  std::string label;
  std::vector<std::optional<Property>> definitions;
  std::vector<RawPropertyKind> properties;
  std::vector<Pairing> pairings;
  std::vector<std::string> results; // as the set yields them, up to its first failure
};

TEST(WriteProperties, PairsDefinitionsWithPropertiesByPosition) {
  const auto int_def = [](std::int64_t id, const char* name) {
    return std::optional<Property>(definition(id, name, PropertyType::Int));
  };
  const std::vector<PairingCase> cases = {
      {"nothing", {}, {}, {}, {}},
      {"matching types",
       {int_def(1, "a"), definition(2, "b", PropertyType::Float32),
        definition(3, "c", PropertyType::Bool)},
       {property("a", PropertyKind::Integer), property("b", PropertyKind::Float32),
        property("c", PropertyKind::Bool)},
       {{1, 0}, {2, 1}, {3, 2}},
       {"a#1", "b#2", "c#3"}},
      {"more definitions than properties",
       {int_def(1, "a"), int_def(2, "b"), int_def(3, "c")},
       {property("a", PropertyKind::Integer), property("b", PropertyKind::Integer)},
       {{1, 0}, {2, 1}, {3, std::nullopt}},
       {"a#1", "b#2", "not found 3"}},
      {"more properties than definitions",
       {int_def(1, "a"), int_def(2, "b")},
       {property("a", PropertyKind::Integer), property("b", PropertyKind::Integer),
        property("c", PropertyKind::Integer)},
       {{1, 0}, {2, 1}},
       {"a#1", "b#2"}},
      {"empty definition entry",
       {std::nullopt, int_def(2, "b")},
       {property("a", PropertyKind::Integer), property("b", PropertyKind::Integer)},
       {{2, 1}},
       {"b#2"}},
      {"type mismatch",
       {int_def(1, "a"), definition(2, "b", PropertyType::Float64), int_def(3, "c")},
       {property("a", PropertyKind::Integer), property("b", PropertyKind::Float32),
        property("c", PropertyKind::Integer)},
       {{1, 0}, {2, std::nullopt}, {3, 2}},
       {"a#1", "not found 2"}},
      {"definitions without properties",
       {int_def(4, "a"), std::nullopt, int_def(5, "c")},
       {},
       {{4, std::nullopt}, {5, std::nullopt}},
       {"not found 4"}},
  };
  for (const PairingCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<PropertyFacts> facts;
    for (const auto& p : c.properties) facts.push_back(facts_of(p));
    EXPECT_EQ(pair_properties(c.definitions, facts), c.pairings);

    RecordingWriter recording;
    OrderedTasks<std::string> tasks =
        write_properties<std::string>(c.definitions, c.properties, recording.writer());
    EXPECT_EQ(tasks.size(), c.pairings.size());
    EXPECT_TRUE(recording.calls->empty()) << "nothing is written before the set is polled";
    EXPECT_EQ(drain(tasks), c.results);
  }
}

TEST(WriteProperties, LogsGoodPairsAtCreationAndMismatchesWithTheDefinition) {
  wuv::testing::TraceRecorder recorder("wuv_storage::tiling::utils=debug");
  const std::vector<std::optional<Property>> definitions = {
      definition(8, "label", PropertyType::String), definition(7, "depth", PropertyType::Float64),
      definition(9, "gone", PropertyType::Int)};
  const std::vector<RawPropertyKind> properties = {property("label", PropertyKind::String),
                                                   property("depth", PropertyKind::Float32)};
  RecordingWriter recording;
  recording.failing = {"label"};
  OrderedTasks<std::string> tasks =
      write_properties<std::string>(definitions, properties, recording.writer());
  EXPECT_EQ(recorder.lines(),
            (std::vector<std::string>{
                "DEBUG wuv_storage::tiling::utils: write property: label",
                "ERROR wuv_storage::tiling::utils: Property type mismatch Property { id: 7, name: "
                "\"depth\", is_vertex_based: false, property_type: Float64, created_at: "
                "1970-01-01T00:00:00Z, updated_at: 1970-01-01T00:00:00Z, feature_class: 3, "
                "for_subgeometry_kind: None } - depth:Float32",
            }));
  // The DEBUG line came before the write, which fails; the set ends at that failure.
  EXPECT_EQ(drain(tasks), (std::vector<std::string>{"write failed"}));
  EXPECT_EQ(*recording.calls, (std::vector<std::string>{"label#8"}));
}

TEST(TilingOrderedTasks, YieldsInOrderAndStopsAtTheFirstFailure) {
  std::vector<int> ran;
  OrderedTasks<int> tasks;
  tasks.add([&ran] { ran.push_back(0); return wuv::Result<int>(10); });
  tasks.add([&ran] { ran.push_back(1); return wuv::Result<int>(11); });
  tasks.add_finished(std::unexpected(property_not_found(5)));
  tasks.add([&ran] { ran.push_back(3); return wuv::Result<int>(13); });
  EXPECT_EQ(tasks.size(), 4u);
  EXPECT_TRUE(ran.empty());

  const wuv::Result<std::vector<int>> all = tasks.collect();
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().display(), "Feature property with id 5 not found");
  EXPECT_EQ(ran, (std::vector<int>{0, 1}));
  EXPECT_FALSE(tasks.next()) << "the set ends with its first failure";
}

TEST(TilingOrderedTasks, TurnsAPanickingTaskIntoAFailedResult) {
  OrderedTasks<int> tasks;
  tasks.add([]() -> wuv::Result<int> { wuv::panic("broken invariant"); });
  const auto result = tasks.next();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().display(), "broken invariant");
}

TEST(SGridPropertyWriter, NodeAlignmentPicksTheNodeBoundWriter) {
  const auto writer_named = [](std::string name) -> GridPropertyWriter {
    return [name](std::int64_t, const RawPropertyKind&)
               -> wuv::Result<std::vector<backend::WriteResult>> {
      return std::vector<backend::WriteResult>{backend::WriteResult{name, "", 0, {}}};
    };
  };
  const RawPropertyKind p = property("p", PropertyKind::Integer);
  for (const auto& [node_aligned, expected] :
       std::vector<std::pair<bool, std::string>>{{true, "nodes"}, {false, "cells"}}) {
    const GridPropertyWriter chosen =
        sgrid_property_writer(node_aligned, writer_named("nodes"), writer_named("cells"));
    EXPECT_EQ(chosen(1, p).value().at(0).identifier, expected);
  }
}

// ---- Mesh-tile writer on the in-memory store ---------------------------------------------------

class MeshTilePropertyWriter : public ::testing::Test {
protected:
  Context context = testing::memory_context();
  std::shared_ptr<const backend::TileBackend> backend =
      std::make_shared<backend::capnp_backend::CapnProtoBackend>(context);

  // The stored values of a property tile as texts ("none" for missing).
  std::vector<std::string> stored_doubles(const backend::WriteResult& written) {
    auto loaded = backend->load_property(testing::row_of<PropertyTile>(written));
    EXPECT_TRUE(loaded) << loaded.error().full();
    std::vector<std::string> out;
    auto* iter = std::get_if<backend::capnp_backend::TileValueIter<double>>(&*loaded);
    EXPECT_NE(iter, nullptr);
    if (iter == nullptr) return out;
    while (auto item = iter->next()) {
      EXPECT_TRUE(*item);
      out.push_back(**item ? fmt::format("{}", ***item) : "none");
    }
    return out;
  }
};

RawPropertyKind depth(PropertyAttachment attachment) {
  RawPropertyKind p = property("depth", PropertyKind::Float64, attachment);
  p.property.data = container(PropertyKind::Float64,
                              {std::optional<double>(10), std::optional<double>(11),
                               std::optional<double>(12), std::optional<double>(13),
                               std::optional<double>()});
  return p;
}

TEST_F(MeshTilePropertyWriter, TakesVertexPropertiesAtBothVertexPartsAndOthersAtThePrimitives) {
  const std::vector<std::uint64_t> first = {0, 2};
  const std::vector<std::uint64_t> second = {4};
  const std::vector<std::uint64_t> primitives = {3, 1};
  struct Case {
    PropertyAttachment attachment;
    bool point_set;
    std::vector<std::string> stored;
  };
  const std::vector<Case> cases = {
      {PropertyAttachment::Vertex, false, {"10", "12", "none"}},
      {PropertyAttachment::Primitive, false, {"13", "11"}},
      // Point sets ignore the alignment and have no second part.
      {PropertyAttachment::Primitive, true, {"10", "12"}},
  };
  for (const Case& c : cases) {
    const auto writer = mesh_tile_writer("tile", backend, {first, second, primitives, c.point_set});
    const auto written = writer(42, depth(c.attachment));
    ASSERT_TRUE(written) << written.error().full();
    EXPECT_EQ(written->corresponding_id, backend::CorrespondingId{42});
    EXPECT_EQ(written->identifier.rfind("tile/depth", 0), 0u) << written->identifier;
    EXPECT_EQ(stored_doubles(*written), c.stored);
  }
}

TEST_F(MeshTilePropertyWriter, RefusesAnIndexBeyondThePropertyWithoutWriting) {
  const std::vector<std::uint64_t> first = {0};
  const std::vector<std::uint64_t> second = {5};
  const auto writer = mesh_tile_writer("tile", backend, {first, second, {}, false});
  const auto written = writer(1, depth(PropertyAttachment::Vertex));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "Expect property `depth` to hold a value at index 5, it holds 5");
  EXPECT_TRUE(testing::object_names(context).empty());
}

TEST_F(MeshTilePropertyWriter, PlugsIntoWritePropertiesInDefinitionOrder) {
  RawPropertyKind names = property("label", PropertyKind::String);
  names.property.data = container(PropertyKind::String, {std::optional<std::string>("a"),
                                                         std::optional<std::string>("b")});
  const std::vector<RawPropertyKind> properties = {depth(PropertyAttachment::Vertex), names};
  const std::vector<std::optional<Property>> definitions = {
      definition(5, "depth", PropertyType::Float64), definition(6, "label", PropertyType::String)};
  const std::vector<std::uint64_t> first = {1};
  const std::vector<std::uint64_t> second = {0};
  auto tasks = write_properties<backend::WriteResult>(
      definitions, properties, mesh_tile_writer("t", backend, {first, second, {}, false}));
  const auto written = tasks.collect();
  ASSERT_TRUE(written) << written.error().full();
  ASSERT_EQ(written->size(), 2u);
  EXPECT_EQ(written->at(0).corresponding_id, backend::CorrespondingId{5});
  EXPECT_EQ(written->at(1).corresponding_id, backend::CorrespondingId{6});
  EXPECT_EQ(stored_doubles(written->at(0)), (std::vector<std::string>{"11", "10"}));
}

TEST_F(MeshTilePropertyWriter, AlignmentNotTheDefinitionChoosesTheIndices) {
  Property vertex_based = definition(5, "depth", PropertyType::Float64);
  vertex_based.is_vertex_based = true;
  const std::vector<std::optional<Property>> definitions = {vertex_based};
  const std::vector<RawPropertyKind> properties = {depth(PropertyAttachment::Primitive)};
  const std::vector<std::uint64_t> vertices = {0, 1, 2};
  const std::vector<std::uint64_t> primitives = {3};
  auto tasks = write_properties<backend::WriteResult>(
      definitions, properties, mesh_tile_writer("t", backend, {vertices, {}, primitives, false}));
  const auto written = tasks.collect();
  ASSERT_TRUE(written) << written.error().full();
  ASSERT_EQ(written->size(), 1u);
  EXPECT_EQ(stored_doubles(written->at(0)), (std::vector<std::string>{"13"}));
}

TEST(TwoListTypedView, ReadsTheFirstListThenTheSecond) {
  const props::PropertyContainer texts =
      container(PropertyKind::String, {std::optional<std::string>("zero"),
                                       std::optional<std::string>(),
                                       std::optional<std::string>("two")});
  const std::vector<std::uint64_t> first = {2, 1};
  const std::vector<std::uint64_t> second = {0, 2};
  const auto view = typed_view(texts, first, second);
  const auto* strings =
      std::get_if<backend::capnp_backend::ValuesView<std::string_view>>(&view);
  ASSERT_NE(strings, nullptr);
  ASSERT_EQ(strings->len, 4u);
  std::vector<std::string> read;
  for (std::size_t i = 0; i < strings->len; ++i) {
    const auto value = strings->get(i);
    read.push_back(value ? std::string(*value) : "none");
  }
  EXPECT_EQ(read, (std::vector<std::string>{"two", "none", "zero", "two"}));
}

} // namespace
} // namespace wuv_storage::tiling::utils
