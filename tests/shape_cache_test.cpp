// The cached shapes in a real GL context: which display lists they make and
// replay, what they draw, and how they cope when no list name or memory can
// be had.
// Google Test before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "casename.h"
#include "glwindow.h"
#include "render/render.h"

#include <GL/glu.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <vector>

// ---- hooks into the program's calls -----------------------------------------
// The cache gets its list names from glGenLists, its memory from nothrow new
// and its quadrics from gluNewQuadric, and replays with glCallList; this
// program puts its own in front of each, to count names, allocations and
// replays of lists that do not exist, and to make them fail on demand.

namespace {
bool nolists;     // glGenLists gives 0
int namesgiven;   // names glGenLists has handed out
GLuint lastname;  // the last of them
int strangers;    // replays of lists that do not exist
bool noquadric;   // gluNewQuadric gives null
int failin;       // when set, the nothrow allocation that counts it down to 0 fails
void* held[4096]; // nothrow allocations not yet released

template <class F> F* real(const char* name) {
    return reinterpret_cast<F*>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" GLuint glGenLists(GLsizei range) {
    static const auto genlists = real<GLuint(GLsizei)>("glGenLists");
    if (nolists) return 0;
    namesgiven += range;
    lastname = genlists(range);
    return lastname;
}

extern "C" void glCallList(GLuint list) {
    static const auto calllist = real<void(GLuint)>("glCallList");
    strangers += !glIsList(list);
    calllist(list);
}

extern "C" GLUquadric* gluNewQuadric() {
    static const auto newquadric = real<GLUquadric*()>("gluNewQuadric");
    return noquadric ? nullptr : newquadric();
}

static void* hold(std::size_t n) noexcept {
    if (failin > 0 && --failin == 0) return nullptr;
    void* p = std::malloc(n ? n : 1);
    for (void*& h : held)
        if (!h) return h = p;
    std::abort(); // more allocations kept than this program expects
}

static void release(void* p) noexcept {
    for (void*& h : held)
        if (h == p) h = nullptr;
    std::free(p);
}

static void* take(std::size_t n) {
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t n) {
    return take(n);
}
void* operator new[](std::size_t n) {
    return take(n);
}
void* operator new(std::size_t n, const std::nothrow_t& /*tag*/) noexcept {
    return hold(n);
}
void* operator new[](std::size_t n, const std::nothrow_t& /*tag*/) noexcept {
    return hold(n);
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t /*n*/) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t /*n*/) noexcept {
    release(p);
}

namespace {

int held_now() {
    int n = 0;
    for (const void* h : held)
        n += h != nullptr;
    return n;
}

const double nan = std::numeric_limits<double>::quiet_NaN();

enum { wiresphere = 0, wirecube = 1, solidsphere = 10, solidcube = 11, unused = 5 };

int listof(int slot, double size) {
    return findList(slot, &size, 1);
}

// Which pixels a drawing lights.
using Mask = std::vector<bool>;

// The cache lives as long as this program, and so do its display lists:
// each test draws in a GL context of its own, and every such context shares
// the display lists of one that lives as long as the tests run. Whatever ran
// before, a test finds the entries it did not make holding lists that exist.
// A test that needs a size to be new takes a fresh one.
class Lists : public testing::Environment {
  public:
    void SetUp() override { window.emplace(1, 1); }
    void TearDown() override { window.reset(); }
    static const xs::GLWindow* shared() { return window ? &*window : nullptr; }

  private:
    static std::optional<xs::GLWindow> window;
};

std::optional<xs::GLWindow> Lists::window;
testing::Environment* const registered = testing::AddGlobalTestEnvironment(new Lists);

// The size, or the nearest above it, for which no shape has an entry yet:
// one that draws the same pixels, and that no test has drawn before.
double fresh(double size) {
    while (listof(wiresphere, size) || listof(wirecube, size) || listof(solidsphere, size) ||
           listof(solidcube, size))
        size = std::nextafter(size, INFINITY);
    return size;
}

class ShapeCache : public testing::Test {
  protected:
    xs::GLWindow gl{100, 100, Lists::shared()};

    void SetUp() override {
        strangers = 0;
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-4, 4, -4, 4, -4, 4);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glRotatef(30, 1, 2, 0); // three faces of a cube in sight
        glColor3ub(255, 255, 255);
    }

    void TearDown() override { EXPECT_EQ(strangers, 0) << "replays of lists that do not exist"; }

    Mask lit(const std::function<void()>& draw) {
        glClear(GL_COLOR_BUFFER_BIT);
        draw();
        const xs::Image img = gl.back();
        Mask m;
        for (uint32_t p : img.pixels)
            m.push_back(p != 0);
        return m;
    }

    static int count(const Mask& m) {
        int n = 0;
        for (bool b : m)
            n += b;
        return n;
    }

    Mask cube(double edge) {
        return lit([=] {
            drawbox(-edge / 2, edge / 2, -edge / 2, edge / 2, -edge / 2, edge / 2, GL_QUADS);
        });
    }

    Mask sphere(double radius) {
        return lit([=] {
            GLUquadric* q = gluNewQuadric();
            gluSphere(q, radius, 16, 16);
            gluDeleteQuadric(q);
        });
    }
};

TEST_F(ShapeCache, FirstCallCompilesLaterCallsReplay) {
    const double edge = fresh(1.5);
    const Mask expected = cube(edge);
    ASSERT_GT(count(expected), 200);
    ASSERT_EQ(listof(solidcube, edge), 0);
    const int names = namesgiven, kept = held_now();

    EXPECT_TRUE(lit([=] { auxSolidCube(edge); }) == expected); // drawn while compiled
    const int list = listof(solidcube, edge);
    ASSERT_NE(list, 0);
    EXPECT_TRUE(glIsList(GLuint(list)));
    EXPECT_EQ(namesgiven, names + 1);
    EXPECT_EQ(held_now(), kept + 2); // the entry and its parameters

    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(lit([=] { auxSolidCube(edge); }) == expected);
    EXPECT_TRUE(lit([=] { glCallList(GLuint(list)); }) == expected);
    EXPECT_EQ(listof(solidcube, edge), list);
    EXPECT_EQ(namesgiven, names + 1);
    EXPECT_EQ(held_now(), kept + 2); // a hit releases its parameters
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ShapeCache, ListsTakeColourAndPlaceFromTheCaller) {
    const double edge = fresh(1.25), h = edge / 2;
    auxSolidCube(edge); // compiled in white, in place
    glTranslatef(1, 0, 0);
    glColor3ub(0, 200, 0);
    const Mask moved = lit([=] { drawbox(-h, h, -h, h, -h, h, GL_QUADS); });
    glClear(GL_COLOR_BUFFER_BIT);
    auxSolidCube(edge);
    const xs::Image img = gl.back();
    Mask m;
    for (uint32_t p : img.pixels)
        m.push_back(p != 0);
    EXPECT_TRUE(m == moved);
    EXPECT_GT(img.count(0x00c800), 200);
    EXPECT_EQ(img.count(0x00c800), count(m));
}

TEST_F(ShapeCache, NewestEntryStandsFirst) {
    const int a = makeModelPtr(unused, new double[1]{7}, 1);
    const int b = makeModelPtr(unused, new double[1]{7}, 1);
    const int c = makeModelPtr(unused, new double[1]{8}, 1);
    EXPECT_NE(a, 0);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_EQ(listof(unused, 7), b);
    EXPECT_EQ(listof(unused, 8), c);
    EXPECT_EQ(listof(unused, 9), 0);

    auxSolidCube(1.0);
    auxSolidCube(2.0);
    const int one = listof(solidcube, 1.0), two = listof(solidcube, 2.0);
    EXPECT_NE(one, 0);
    EXPECT_NE(two, 0);
    EXPECT_NE(one, two);
    const int names = namesgiven;
    auxSolidCube(1.0); // still finds the older entry
    EXPECT_EQ(namesgiven, names);
    EXPECT_EQ(listof(solidcube, 1.0), one);
}

TEST_F(ShapeCache, EachShapeHasItsOwnSlot) {
    const Mask ball = sphere(3), box = cube(3);
    EXPECT_TRUE(lit([] { auxSolidSphere(3); }) == ball);
    EXPECT_TRUE(lit([] { auxSolidCube(3); }) == box);
    auxWireSphere(3);
    auxWireCube(3);
    const int lists[] = {listof(wiresphere, 3), listof(wirecube, 3), listof(solidsphere, 3),
                         listof(solidcube, 3)};
    for (int i = 0; i < 4; i++) {
        EXPECT_NE(lists[i], 0) << "shape " << i;
        for (int j = 0; j < i; j++)
            EXPECT_NE(lists[i], lists[j]) << "shapes " << i << " and " << j;
    }
    EXPECT_LT(count(lit([] { auxWireCube(3); })), count(box) / 2); // outlines only
    EXPECT_LT(count(lit([] { auxWireSphere(3); })), count(ball));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(ShapeCache, SizesCompareAsDoubles) {
    auxSolidCube(0.0);
    const int zero = listof(solidcube, 0.0);
    EXPECT_NE(zero, 0);
    EXPECT_EQ(listof(solidcube, -0.0), zero);
    int names = namesgiven;
    auxSolidCube(-0.0);
    EXPECT_EQ(namesgiven, names);

    // -1 draws what 1 draws, from a list of its own.
    EXPECT_TRUE(lit([] { auxSolidCube(-1.75); }) == lit([] { auxSolidCube(1.75); }));
    EXPECT_NE(listof(solidcube, -1.75), listof(solidcube, 1.75));

    names = namesgiven;
    auxSolidCube(nan);
    auxSolidCube(nan);
    EXPECT_EQ(namesgiven, names + 2);
    EXPECT_EQ(listof(solidcube, nan), 0);
}

const double inf = std::numeric_limits<double>::infinity();

struct Comparison {
    const char* what;
    std::vector<double> a, b;
    int count, equal;
};

void PrintTo(const Comparison& c, std::ostream* os) {
    *os << c.what;
}

const Comparison comparisons[] = {
    {"equal pairs", {1, 2}, {1, 2}, 2, 1},
    {"second differs", {1, 2}, {1, 3}, 2, 0},
    {"difference past the count", {1, 2}, {1, 3}, 1, 1},
    {"first differs", {1, 2}, {0, 2}, 2, 0},
    {"zero equals minus zero", {0.0}, {-0.0}, 1, 1},
    {"NaN equals nothing", {nan}, {nan}, 1, 0},
    {"NaN on one side", {1}, {nan}, 1, 0},
    {"infinities equal", {inf}, {inf}, 1, 1},
    {"infinities of two signs", {inf}, {-inf}, 1, 0},
    {"count 0 compares nothing", {1}, {2}, 0, 1},
    {"negative count compares nothing", {1}, {2}, -1, 1},
};

class CompareParams : public testing::TestWithParam<Comparison> {};

TEST_P(CompareParams, IeeeEquality) {
    const Comparison& c = GetParam();
    EXPECT_EQ(compareParams(c.a.data(), c.b.data(), c.count), c.equal);
}

INSTANTIATE_TEST_SUITE_P(Cache, CompareParams, testing::ValuesIn(comparisons), ByWhat());

// Without a list name or memory the shape is still drawn, and the cache is as
// it was: no entry, nothing kept, no name taken.
struct Shortage {
    const char* what;
    bool nolists;
    int failin; // 1: the parameter array, 2: the entry
    double size;
};

void PrintTo(const Shortage& c, std::ostream* os) {
    *os << c.what;
}

const Shortage shortages[] = {
    {"no list name", true, 0, 2.125},
    {"no parameter array", false, 1, 2.25},
    {"no entry", false, 2, 2.375},
};

class Uncached : public ShapeCache, public testing::WithParamInterface<Shortage> {};

TEST_P(Uncached, DrawsTheShapeAndCachesNothing) {
    const Shortage& c = GetParam();
    const double size = fresh(c.size);
    const Mask box = cube(size), ball = sphere(size);
    const int names = namesgiven, kept = held_now();
    for (int shape = 0; shape < 2; shape++) {
        nolists = c.nolists;
        failin = c.failin;
        const Mask m = lit([=] { shape ? auxSolidSphere(size) : auxSolidCube(size); });
        nolists = false;
        failin = 0;
        EXPECT_TRUE(m == (shape ? ball : box)) << "shape " << shape;
    }
    EXPECT_EQ(listof(solidcube, size), 0);
    EXPECT_EQ(listof(solidsphere, size), 0);
    EXPECT_EQ(held_now(), kept);
    EXPECT_EQ(namesgiven, names);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    auxSolidCube(size); // once names and memory are back, it caches again
    EXPECT_NE(listof(solidcube, size), 0);
}

INSTANTIATE_TEST_SUITE_P(Cache, Uncached, testing::ValuesIn(shortages), ByWhat());

// A sphere GLU cannot make a quadric for is not drawn, and leaves neither an
// entry nor a list behind, so the next call makes it.
TEST_F(ShapeCache, SphereWithoutQuadricIsNotCached) {
    const double radius = fresh(2.75);
    const Mask ball = sphere(radius);
    const int kept = held_now();
    noquadric = true;
    const Mask m = lit([=] { auxSolidSphere(radius); });
    noquadric = false;
    EXPECT_EQ(count(m), 0);
    EXPECT_EQ(listof(solidsphere, radius), 0);
    EXPECT_EQ(held_now(), kept);
    EXPECT_FALSE(glIsList(lastname));
    EXPECT_TRUE(lit([=] { auxSolidSphere(radius); }) == ball);
    EXPECT_NE(listof(solidsphere, radius), 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// ---- drawbox ----------------------------------------------------------------

using Polygon = xs::Primitive;

// The polygons that draw sends, in window coordinates with their colour.
std::vector<Polygon> polygons(const std::function<void()>& draw) {
    std::vector<Polygon> sent = xs::feedback(draw);
    for (const Polygon& p : sent)
        EXPECT_EQ(p.token, GLenum(GL_POLYGON_TOKEN));
    return sent;
}

// The bounds are uneven so that a mixed-up axis shows.
const double lo[3] = {0.5, -1, -2}, hi[3] = {2, 1.5, -0.25};

void unevenbox(bool highfirst, GLenum type) {
    if (highfirst)
        drawbox(hi[0], lo[0], hi[1], lo[1], hi[2], lo[2], type);
    else
        drawbox(lo[0], hi[0], lo[1], hi[1], lo[2], hi[2], type);
}

TEST_F(ShapeCache, DrawboxOrdersEachPair) {
    // Six faces: two triangles each as quads, four edges each as line loops.
    for (GLenum type : {GLenum(GL_QUADS), GLenum(GL_LINE_LOOP)}) {
        const std::vector<xs::Primitive> low = xs::feedback([=] { unevenbox(false, type); });
        const std::vector<xs::Primitive> high = xs::feedback([=] { unevenbox(true, type); });
        EXPECT_EQ(low.size(), 6u * (type == GL_QUADS ? 2 : 4)) << "type " << type;
        EXPECT_TRUE(low == high) << "type " << type;
    }
}

// Six faces in order, each on its side of the box, wound counter-clockwise
// seen from outside, with the outward normal at every corner.
TEST_F(ShapeCache, DrawboxFacesWindingAndNormals) {
    // The side of the box each face lies on: axis, and 0 low or 1 high.
    const int side[6][2] = {{0, 0}, {1, 1}, {0, 1}, {1, 0}, {2, 1}, {2, 0}};
    GLdouble model[16], proj[16];
    GLint view[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, model);
    glGetDoublev(GL_PROJECTION_MATRIX, proj);
    glGetIntegerv(GL_VIEWPORT, view);
    // Seen along -z: a face faces the eye when its outward normal has eye z > 0.
    auto facing = [&](int f) {
        const int axis = side[f][0];
        return model[4 * axis + 2] * (side[f][1] ? 1 : -1);
    };
    const std::vector<Polygon> all = polygons([] { unevenbox(false, GL_QUADS); });
    ASSERT_EQ(all.size(), 12u); // each quad comes back as two triangles
    for (int f = 0; f < 6; f++) {
        // The four corners of the face, projected.
        std::vector<std::array<double, 3>> corners;
        for (int c = 0; c < 4; c++) {
            double at[3];
            const int a = side[f][0], b = (a + 1) % 3, d = (a + 2) % 3;
            at[a] = side[f][1] ? hi[a] : lo[a];
            at[b] = (c & 1) ? hi[b] : lo[b];
            at[d] = (c & 2) ? hi[d] : lo[d];
            std::array<double, 3> w;
            gluProject(at[0], at[1], at[2], model, proj, view, w.data(), &w[1], &w[2]);
            corners.push_back(w);
        }
        for (const Polygon& p : {all[2 * size_t(f)], all[2 * size_t(f) + 1]})
            for (const xs::FeedbackVertex& v : p.vertices) {
                bool found = false;
                for (const auto& w : corners)
                    found |= std::abs(v.x - w[0]) < 1e-3 && std::abs(v.y - w[1]) < 1e-3 &&
                             std::abs(v.z - w[2]) < 1e-4;
                EXPECT_TRUE(found) << "face " << f << " vertex " << v.x << ", " << v.y;
            }
    }

    // Culling the back faces keeps exactly the faces turned towards the eye.
    glEnable(GL_CULL_FACE);
    const std::vector<Polygon> front = polygons([] { unevenbox(false, GL_QUADS); });
    glDisable(GL_CULL_FACE);
    std::vector<Polygon> expected;
    for (int f = 0; f < 6; f++)
        if (facing(f) > 0)
            expected.insert(expected.end(), {all[2 * size_t(f)], all[2 * size_t(f) + 1]});
    EXPECT_EQ(front.size(), 6u);
    EXPECT_EQ(front, expected);

    // A light straight along the eye's z, then against it, shows each face's
    // normal: the diffuse term is the normal's eye z wherever that is positive.
    const GLfloat black[4] = {0, 0, 0, 1}, full[4] = {1, 1, 1, 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
    glLightfv(GL_LIGHT0, GL_AMBIENT, black);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, full);
    glLightfv(GL_LIGHT0, GL_SPECULAR, black);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, black);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, full);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    for (int toward : {1, -1}) {
        const GLfloat light[4] = {0, 0, GLfloat(toward), 0};
        glPushMatrix();
        glLoadIdentity();
        glLightfv(GL_LIGHT0, GL_POSITION, light);
        glPopMatrix();
        const std::vector<Polygon> shaded = polygons([] { unevenbox(false, GL_QUADS); });
        ASSERT_EQ(shaded.size(), 12u);
        for (int f = 0; f < 6; f++)
            for (int t = 0; t < 2; t++)
                for (const xs::FeedbackVertex& v : shaded[2 * size_t(f) + size_t(t)].vertices)
                    EXPECT_NEAR(v.r, std::max(0.0, toward * facing(f)), 1e-3)
                        << "face " << f << " light " << toward;
    }
    glDisable(GL_LIGHTING);
}

} // namespace
