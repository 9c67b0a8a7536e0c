#include "wuv_storage/backend/capnp_backend/mesh_tiles.hpp"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <capnp/any.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "wuv/testing/trace_recorder.hpp"
#include "wuv_storage/backend/capnp_backend/envelope.hpp"
#include "wuv_storage/backend/capnp_backend/packed_stream_based.hpp"
#include "wuv_storage/testing.hpp"

namespace wuv_storage::backend::capnp_backend {
namespace {

using wuv_database::versioning::geometry_tile::GeometryTile;
using wuv_geometry::enums::GeometryType;
using wuv_geometry::passes::PassManager;
using wuv_storage::testing::memory_context;
using wuv_storage::testing::row_of;
using wuv_storage::testing::shifting_and_doubling;
using wuv_storage::testing::ShiftX;
using wuv_storage::testing::storage_root;

PrimitiveIndices primitive(std::initializer_list<std::uint64_t> indices) {
  PrimitiveIndices p;
  for (const std::uint64_t i : indices) p.indices[p.count++] = i;
  return p;
}

std::unique_ptr<PrimitiveStream> primitives_of(const std::vector<PrimitiveIndices>& prims) {
  return stream_of(prims);
}

// Every item as text: the point or primitive, or the error's display text.
std::vector<std::string> texts(PointIterator& it) {
  std::vector<std::string> out;
  while (auto item = it.next()) {
    out.push_back(*item ? fmt::format("({}, {}, {})", (*item)->x, (*item)->y, (*item)->z)
                        : item->error().display());
  }
  return out;
}
std::vector<std::string> texts(PrimitiveIterator& it) {
  std::vector<std::string> out;
  while (auto item = it.next()) {
    if (!*item) {
      out.push_back(item->error().display());
      continue;
    }
    std::string text = "[";
    for (std::uint16_t i = 0; i < (*item)->count; ++i)
      text += fmt::format("{}{}", i == 0 ? "" : " ", (*item)->indices[i]);
    out.push_back(text + "]");
  }
  return out;
}

// The stored message, read without the tile readers.
std::shared_ptr<const DecodedTile> stored_message(const Context& context,
                                                  const WriteResult& written) {
  auto bytes = context.store->get(object_store::ObjectPath::parse(written.identifier).value());
  return DecodedTile::decode(std::move(bytes).value(), written.size).value();
}

bool object_store_is_empty(const Context& context) { return context.store->list()->empty(); }

const std::vector<Point> kVertices = {{1, 2, 3}, {4, 5, 6}, {-1, 0.5, 0}, {8, 8, 8}};

TEST(MeshTilesTest, EveryKindRoundTripsWithAndWithoutIdsThroughThePasses) {
  struct Kind {
    PrimitiveKind kind;
    std::uint16_t code;
    std::vector<PrimitiveIndices> primitives;
    std::vector<std::string> texts;
  };
  const std::vector<Kind> kinds = {
      {PrimitiveKind::LineSegment, 1, {primitive({0, 1}), primitive({3, 2})}, {"[0 1]", "[3 2]"}},
      {PrimitiveKind::Triangle,
       0,
       {primitive({0, 1, 2}), primitive({2, 3, 0})},
       {"[0 1 2]", "[2 3 0]"}},
      {PrimitiveKind::Tetrahedron, 2, {primitive({0, 1, 2, 3})}, {"[0 1 2 3]"}},
  };
  const std::vector<std::optional<std::vector<std::uint64_t>>> id_lists = {
      std::nullopt, std::vector<std::uint64_t>{}, std::vector<std::uint64_t>{5, 0, ~0ull}};
  for (const Kind& k : kinds) {
    for (const auto& ids : id_lists) {
      const Context context = memory_context();
      const auto written =
          store_primitive_based(context, "part", stream_of(kVertices), k.kind,
                                primitives_of(k.primitives), shifting_and_doubling(), ids);
      ASSERT_TRUE(written) << written.error().full();
      EXPECT_EQ(written->identifier, "part/mesh.bin");

      const auto decoded = stored_message(context, *written);
      const auto mesh =
          decoded->message().getRoot<schema::TileMessage>().getContent().getGeometry().getMesh();
      EXPECT_EQ(mesh.getPrimitiveKind(), k.code);
      EXPECT_EQ(static_cast<std::uint16_t>(mesh.getIdList().which()), ids ? 1 : 0);
      EXPECT_EQ(capnp::toAny(mesh).getPointerSection()[2].isNull(), !ids);

      auto loaded =
          load_primitive_based(context, row_of<GeometryTile>(*written), shifting_and_doubling());
      ASSERT_TRUE(loaded) << loaded.error().full();
      // Stored: 2 * (x + 1), 2y, 2z; loaded: twice that, then x + 1.
      EXPECT_EQ(loaded->vertices.size_hint(), 4u);
      EXPECT_EQ(texts(loaded->vertices), (std::vector<std::string>{"(9, 8, 12)", "(21, 20, 24)",
                                                                   "(1, 2, 0)", "(37, 32, 32)"}));
      EXPECT_EQ(texts(loaded->primitives), k.texts);
      EXPECT_EQ(loaded->ids, ids);
    }
  }
}

TEST(MeshTilesTest, StoresTheBytesOfASmallTileInBuildOrder) {
  const Context context = memory_context();
  const auto written =
      store_primitive_based(context, "part", stream_of(std::vector<Point>{{1, 2, 3}, {4, 5, 6}}),
                            PrimitiveKind::LineSegment, primitives_of({primitive({0, 1})}),
                            PassManager{}, std::vector<std::uint64_t>{7});
  ASSERT_TRUE(written) << written.error().full();
  // Root pointer, TileMessage, TileGeometry, MeshArrays (kind 1 = line segments, id tag 1),
  // ids, vertex struct, x, y, z, outer primitive list, inner list.
  const std::vector<std::uint64_t> expected = {
      0x0001000100000000, // root pointer: struct of 1 data word, 1 pointer
      0x0000000000010001, // schema version 1, content tag 1 (geometry)
      0x0001000100000000, // geometry pointer
      0x0000000000000001, // geometry tag 1 (mesh)
      0x0003000100000000, // mesh pointer: 1 data word, 3 pointers
      0x0000000000010001, // primitive kind code 1 (line segments), id tag 1
      0x000300000000000c, // vertices: struct 3 words on, 0 data words, 3 pointers
      0x0000000e0000002d, // primitives: pointer list of 1, 11 words on
      0x0000000d00000001, // ids: list of one 8-byte element, right behind
      7,                  // ids[0]
      0x0000001500000009, // x: two 8-byte elements, 2 words on
      0x000000150000000d, // y: 3 words on
      0x0000001500000011, // z: 4 words on
      0x3ff0000000000000, // x: 1.0
      0x4010000000000000, //    4.0
      0x4000000000000000, // y: 2.0
      0x4014000000000000, //    5.0
      0x4008000000000000, // z: 3.0
      0x4018000000000000, //    6.0
      0x0000001500000001, // primitive 0: two 8-byte elements, right behind
      0,                  // vertex 0
      1,                  // vertex 1
  };
  EXPECT_EQ(written->size, 8 + 8 * expected.size());
  const auto decoded = stored_message(context, *written);
  const auto segment = decoded->message().getSegment(0);
  ASSERT_EQ(segment.size(), expected.size());
  std::vector<std::uint64_t> words(segment.size());
  std::memcpy(words.data(), segment.begin(), segment.size() * sizeof(capnp::word));
  EXPECT_EQ(words, expected);
  EXPECT_EQ(decoded->message().getSegment(1).size(), 0u);
}

TEST(MeshTilesTest, ReadsWithExactlyTheRecordedSizeAndNotOneWordLess) {
  const Context context = memory_context();
  const auto written = store_primitive_based(
      context, "part", stream_of(kVertices), PrimitiveKind::Triangle,
      primitives_of({primitive({0, 1, 2}), primitive({1, 2, 3}), primitive({3, 0, 1})}),
      PassManager{}, std::vector<std::uint64_t>{1, 2});
  ASSERT_TRUE(written) << written.error().full();
  auto row = row_of<GeometryTile>(*written);
  auto loaded = load_primitive_based(context, row, PassManager{});
  ASSERT_TRUE(loaded) << loaded.error().full();
  EXPECT_EQ(texts(loaded->vertices).size(), 4u);
  EXPECT_EQ(texts(loaded->primitives), (std::vector<std::string>{"[0 1 2]", "[1 2 3]", "[3 0 1]"}));

  row.filesize -= 8;
  auto short_limit = load_primitive_based(context, row, PassManager{});
  bool failed = !short_limit;
  if (short_limit) {
    for (const std::string& text : texts(short_limit->primitives))
      failed = failed || !text.starts_with("[");
  }
  EXPECT_TRUE(failed);
}

TEST(MeshTilesTest, FailuresBeforeBuildingStoreNothing) {
  auto broken = [] {
    std::vector<wuv::Result<Point>> items;
    items.emplace_back(Point{1, 1, 1});
    items.emplace_back(std::unexpected(wuv::Report::message("vertices broke")));
    return std::make_unique<VectorStream<Point>>(std::move(items));
  };
  auto broken_primitives = [] {
    std::vector<wuv::Result<PrimitiveIndices>> items;
    items.emplace_back(primitive({0, 0, 0}));
    items.emplace_back(std::unexpected(wuv::Report::message("primitives broke")));
    return std::make_unique<VectorStream<PrimitiveIndices>>(std::move(items));
  };
  PrimitiveIndices five;
  five.count = 5;
  struct Case {
    std::string name;
    std::function<std::unique_ptr<PointStream>()> vertices;
    std::function<std::unique_ptr<PrimitiveStream>()> primitives;
    std::string message;
    PrimitiveKind kind = PrimitiveKind::Triangle;
  };
  const std::vector<Case> cases = {
      {"both absent", [] { return nullptr; }, [] { return nullptr; }, "Missing stream"},
      {"vertices absent", [] { return nullptr; }, [] { return primitives_of({}); },
       "Missing stream"},
      {"primitives absent", [] { return stream_of(kVertices); }, [] { return nullptr; },
       "Missing stream"},
      {"vertex error", broken, [] { return primitives_of({}); }, "vertices broke"},
      {"primitive error", [] { return stream_of(kVertices); }, broken_primitives,
       "primitives broke"},
      {"unknown kind byte", [] { return stream_of(kVertices); }, [] { return primitives_of({}); },
       "Invalid tile set: Unknown primitive kind 3", static_cast<PrimitiveKind>(3)},
      {"five indices", [] { return stream_of(kVertices); }, [&] { return primitives_of({five}); },
       "Invalid tile set: A primitive has at most 4 vertex numbers, not 5"},
  };
  for (const Case& c : cases) {
    const Context context = memory_context();
    const auto written = store_primitive_based(context, "part", c.vertices(), c.kind,
                                               c.primitives(), PassManager{}, std::nullopt);
    ASSERT_FALSE(written) << c.name;
    EXPECT_EQ(written.error().display(), c.message) << c.name;
    EXPECT_TRUE(object_store_is_empty(context)) << c.name;
  }
}

TEST(MeshTilesTest, StoresIndicesUncheckedAndHandsOutOutOfRangeOnesAsErrorItems) {
  const Context context = memory_context();
  const auto written =
      store_primitive_based(context, "part", stream_of(std::vector<Point>{{0, 0, 0}, {1, 1, 1}}),
                            PrimitiveKind::LineSegment,
                            primitives_of({primitive({0, 2}), primitive({}), primitive({1, 0})}),
                            PassManager{}, std::nullopt);
  ASSERT_TRUE(written) << written.error().full();
  const auto decoded = stored_message(context, *written);
  const auto stored = decoded->message()
                          .getRoot<schema::TileMessage>()
                          .getContent()
                          .getGeometry()
                          .getMesh()
                          .getPrimitives();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0][1], 2u);

  auto loaded = load_primitive_based(context, row_of<GeometryTile>(*written), PassManager{});
  ASSERT_TRUE(loaded) << loaded.error().full();
  EXPECT_EQ(
      texts(loaded->primitives),
      (std::vector<std::string>{
          "Primitive 0 of the tile names vertex 2, but the tile has 2 vertices", "[]", "[1 0]"}));
}

TEST(MeshTilesTest, DamagedPrimitivesBecomeErrorItemsAndTheIterationGoesOn) {
  const Context context = memory_context();
  auto message = new_message_builder();
  auto mesh = start_member<TileContent::Geometry>(*message).initMesh();
  auto vertices = mesh.initVertices();
  vertices.initX(3);
  vertices.initY(3);
  vertices.initZ(3);
  auto outer = capnp::toAny(mesh)
                   .getPointerSection()[1]
                   .initAsAnyList(capnp::ElementSize::POINTER, 4)
                   .as<capnp::List<capnp::AnyPointer>>();
  outer[0].initAs<capnp::List<std::uint64_t>>(5);
  outer[1].initAsAnyStruct(1, 0);
  auto last = outer[3].initAs<capnp::List<std::uint64_t>>(3);
  last.set(0, 2);
  last.set(1, 1);
  const auto written = write_tile_object(*message, context, "part", "mesh");
  ASSERT_TRUE(written);
  auto loaded = load_primitive_based(context, row_of<GeometryTile>(*written), PassManager{});
  ASSERT_TRUE(loaded) << loaded.error().full();
  const auto items = texts(loaded->primitives);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], "Primitive 0 of the tile has 5 vertex numbers; a primitive has at most 4");
  EXPECT_FALSE(items[1].starts_with("[")) << items[1]; // a struct, not a list
  EXPECT_EQ(items[2], "[]");                           // a null element reads as empty
  EXPECT_EQ(items[3], "[2 1 0]");
}

TEST(MeshTilesTest, PrimitiveIteratorSkipsAndTakesTheNth) {
  const Context context = memory_context();
  const auto written = store_primitive_based(
      context, "part", stream_of(kVertices), PrimitiveKind::LineSegment,
      primitives_of({primitive({0, 1}), primitive({1, 2}), primitive({2, 3})}), PassManager{},
      std::nullopt);
  ASSERT_TRUE(written);
  auto loaded = load_primitive_based(context, row_of<GeometryTile>(*written), PassManager{});
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->primitives.size_hint().lower, 0u);
  EXPECT_FALSE(loaded->primitives.size_hint().upper);
  const auto second = loaded->primitives.nth(1);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(**second, primitive({1, 2}));
  EXPECT_EQ(loaded->primitives.advance_by(3), 2u);
  EXPECT_FALSE(loaded->primitives.next());
}

TEST(MeshTilesTest, RefusesAStoredKindOtherThanUncompressedBeforeReading) {
  const Context context = memory_context();
  auto row = row_of<GeometryTile>(WriteResult{
      .identifier = "part/absent.bin", .original_name = "", .size = 72, .corresponding_id = {}});
  row.backend = wuv_database::versioning::geometry_tile::TileBackend::CompressedZstdCapnp;
  wuv::testing::TraceRecorder recorder("error");
  const auto loaded = load_primitive_based(context, row, PassManager{});
  ASSERT_FALSE(loaded);
  const auto* invalid = storage_root<storage_error::InvalidBackend>(loaded.error());
  ASSERT_NE(invalid, nullptr) << loaded.error().full();
  EXPECT_EQ(invalid->stored_with, StorageKind::CompressedZstdCapnp);
  EXPECT_EQ(recorder.messages(),
            std::vector<std::string>{"Mismatched Backend type: Tile was stored with "
                                     "CompressedZstdCapnp, but the current backend is "
                                     "UncompressedCapnp"});
}

// ---- Damaged and foreign tiles ----------------------------------------------------------

capnp::AnyStruct::Builder root_of(capnp::MessageBuilder& message) {
  return message.getRoot<capnp::AnyPointer>().getAs<capnp::AnyStruct>();
}
capnp::AnyStruct::Builder geometry_of(capnp::MessageBuilder& message) {
  return root_of(message).getPointerSection()[0].getAs<capnp::AnyStruct>();
}
schema::MeshArrays::Builder one_vertex_mesh(capnp::MessageBuilder& m) {
  auto mesh = start_member<TileContent::Geometry>(m).initMesh();
  auto vertices = mesh.initVertices();
  vertices.initX(1).set(0, 1.0);
  vertices.initY(1).set(0, 2.0);
  vertices.initZ(1).set(0, 3.0);
  return mesh;
}

TEST(MeshTilesTest, ReadsMeshTilesOfAnySchemaVersionUnlikeTheVertexReader) {
  const Context context = memory_context();
  auto message = new_message_builder();
  one_vertex_mesh(*message);
  root_of(*message).getDataSection()[0] = kj::byte(7);
  const auto written = write_tile_object(*message, context, "part", "mesh");
  ASSERT_TRUE(written);
  auto loaded = load_primitive_based(context, row_of<GeometryTile>(*written), PassManager{});
  ASSERT_TRUE(loaded) << loaded.error().full();
  EXPECT_EQ(texts(loaded->vertices), std::vector<std::string>{"(1, 2, 3)"});

  const auto refused =
      load_point_set(context, row_of<GeometryTile>(*written), GeometryType::Tin, PassManager{});
  ASSERT_FALSE(refused);
  const auto* mismatch = storage_root<storage_error::SchemaVersionMismatch>(refused.error());
  ASSERT_NE(mismatch, nullptr);
  EXPECT_EQ(mismatch->old_version, 7);
  EXPECT_EQ(mismatch->new_version, 1);
}

TEST(MeshTilesTest, RefusesForeignAndDamagedTiles) {
  const std::string corrupt = "Corrupt file: 'part/mesh.bin'";
  const std::string not_mesh = "expected mesh, but found something other";
  const std::string not_geometry = "Expected geometry, but found property tile";
  struct Case {
    std::string name;
    std::function<void(capnp::MessageBuilder&)> build;
    std::vector<std::string> logged;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"point tile",
       [](auto& m) { start_member<TileContent::Geometry>(m).initPoints().initX(0); },
       {not_mesh},
       corrupt},
      {"property tile",
       [](auto& m) { start_member<TileContent::Property>(m); },
       {not_geometry},
       corrupt},
      {"root without data section",
       [](auto& m) { m.template initRoot<capnp::AnyPointer>().initAsAnyStruct(0, 1); },
       {not_geometry},
       corrupt},
      {"third geometry member",
       [](auto& m) { start_member<TileContent::Geometry>(m).initReserved().initAsAnyStruct(1, 3); },
       {not_mesh},
       corrupt},
      {"mesh member is a list",
       [](auto& m) {
         start_member<TileContent::Geometry>(m).initReserved().initAsAnyList(
             capnp::ElementSize::EIGHT_BYTES, 1);
         geometry_of(m).getDataSection()[0] = kj::byte(1);
       },
       {not_mesh},
       corrupt},
      {"geometry discriminant 3",
       [](auto& m) {
         one_vertex_mesh(m);
         geometry_of(m).getDataSection()[0] = kj::byte(3);
       },
       {},
       "Union discriminant 3 is not part of the tile format"},
      {"content discriminant 6",
       [](auto& m) {
         one_vertex_mesh(m);
         root_of(m).getDataSection()[2] = kj::byte(6);
       },
       {},
       "Union discriminant 6 is not part of the tile format"},
      {"id discriminant 2, checked before the vertices",
       [](auto& m) {
         auto mesh = capnp::toAny(one_vertex_mesh(m));
         mesh.getDataSection()[2] = kj::byte(2);
         mesh.getPointerSection()[0].initAsAnyList(capnp::ElementSize::BIT, 3);
       },
       {},
       "Union discriminant 2 is not part of the tile format"},
  };
  for (const Case& c : cases) {
    const Context context = memory_context();
    auto message = new_message_builder();
    c.build(*message);
    const auto written = write_tile_object(*message, context, "part", "mesh");
    ASSERT_TRUE(written) << c.name;
    wuv::testing::TraceRecorder recorder("wuv_storage::backend::capnp_backend=error");
    const auto loaded =
        load_primitive_based(context, row_of<GeometryTile>(*written), PassManager{});
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().display(), c.error) << c.name;
    EXPECT_EQ(recorder.messages(), c.logged) << c.name;
    if (!c.logged.empty()) {
      const auto* corrupt_file = storage_root<storage_error::FileCorrupted>(loaded.error());
      ASSERT_NE(corrupt_file, nullptr) << c.name;
      EXPECT_EQ(corrupt_file->filename, "part/mesh.bin");
    }
  }
}

TEST(MeshTilesTest, PointersOfTheWrongKindGiveTheDecoderError) {
  struct Case {
    std::string name;
    std::function<void(capnp::AnyStruct::Builder)> damage;
  };
  const std::vector<Case> cases = {
      {"ids is a struct",
       [](capnp::AnyStruct::Builder mesh) {
         mesh.getDataSection()[2] = kj::byte(1);
         mesh.getPointerSection()[2].initAsAnyStruct(1, 0);
       }},
      {"vertices is a list",
       [](capnp::AnyStruct::Builder mesh) {
         mesh.getPointerSection()[0].initAsAnyList(capnp::ElementSize::EIGHT_BYTES, 1);
       }},
      {"primitives hold numbers",
       [](capnp::AnyStruct::Builder mesh) {
         mesh.getPointerSection()[1].initAsAnyList(capnp::ElementSize::EIGHT_BYTES, 2);
       }},
  };
  for (const Case& c : cases) {
    const Context context = memory_context();
    auto message = new_message_builder();
    c.damage(capnp::toAny(one_vertex_mesh(*message)));
    const auto written = write_tile_object(*message, context, "part", "mesh");
    ASSERT_TRUE(written) << c.name;
    const auto loaded =
        load_primitive_based(context, row_of<GeometryTile>(*written), PassManager{});
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_TRUE(loaded.error().root_is<DecodeError>()) << c.name << loaded.error().full();
  }
}

TEST(MeshTilesTest, AMeshStructWithoutDataSectionReadsAsATileWithoutIds) {
  const Context context = memory_context();
  auto message = new_message_builder();
  start_member<TileContent::Geometry>(*message).initReserved().initAsAnyStruct(0, 3);
  geometry_of(*message).getDataSection()[0] = kj::byte(1);
  const auto written = write_tile_object(*message, context, "part", "mesh");
  ASSERT_TRUE(written);
  auto loaded = load_primitive_based(context, row_of<GeometryTile>(*written), PassManager{});
  ASSERT_TRUE(loaded) << loaded.error().full();
  EXPECT_FALSE(loaded->ids);
  EXPECT_FALSE(loaded->vertices.next());
  EXPECT_FALSE(loaded->primitives.next());
}

TEST(MeshTilesTest, AnEmptyTileRoundTrips) {
  const Context context = memory_context();
  const auto written = store_primitive_based(context, "part", stream_of(std::vector<Point>{}),
                                             PrimitiveKind::Tetrahedron, primitives_of({}),
                                             PassManager{}, std::nullopt);
  ASSERT_TRUE(written) << written.error().full();
  auto loaded = load_primitive_based(context, row_of<GeometryTile>(*written), PassManager{});
  ASSERT_TRUE(loaded) << loaded.error().full();
  EXPECT_EQ(loaded->vertices.size_hint(), 0u);
  EXPECT_FALSE(loaded->vertices.next());
  EXPECT_FALSE(loaded->primitives.next());
  EXPECT_FALSE(loaded->ids);
}

TEST(MeshTilesTest, AFailingSinglePassGivesAnErrorItemPerVertex) {
  const Context context = memory_context();
  const auto written =
      store_primitive_based(context, "part", stream_of(kVertices), PrimitiveKind::Triangle,
                            primitives_of({}), PassManager{}, std::nullopt);
  ASSERT_TRUE(written);
  auto loaded =
      load_primitive_based(context, row_of<GeometryTile>(*written),
                           PassManager{.single_point_pass = std::make_shared<ShiftX>(4.0)});
  ASSERT_TRUE(loaded) << loaded.error().full();
  EXPECT_EQ(texts(loaded->vertices),
            (std::vector<std::string>{"(2, 2, 3)", "point refused", "(0, 0.5, 0)", "(9, 8, 8)"}));
}

} // namespace
} // namespace wuv_storage::backend::capnp_backend
