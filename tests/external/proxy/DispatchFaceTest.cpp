// The automation face driven as a COM client drives it: QueryInterface,
// GetIDsOfNames, Invoke with DISPPARAMS, Release.
#include "external/proxy/DispatchFace_win32.h"

#include "runtime/Exception.h"
#include "runtime/win32/Automation.h"
#include "runtime/win32/ComObject.h"
#include "runtime/win32/ComPtr.h"
#include "support/CapturedLog.h"
#include "tulip/TulipNamespace.h"
#include "vx/application/Application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using external::proxy::Context;
using external::proxy::NamespaceResolver;
using runtime::win32::ComPtr;
using runtime::win32::UniqueVariant;
using testing_support::CapturedLog;
using vx::Variant;

// What the probe functions saw and answer; reset by the fixture.
struct Probe {
    // Each call of capture appends its argument list here. A kept Variant can hold a dispatch
    // reference, so clearing this vector is what gives such a reference back.
    static inline std::vector<Variant::List> calls;
    // The context of the last capture call. It is compared with the fixture's application, and
    // SetUp and TearDown reset it so that it does not keep that application alive between tests.
    static inline Context context;
    // What the Answer function returns. Tests set it before invoking id 3 on the root face, or id
    // 2 on the child face.
    static inline Variant answer;
    // Counts runs of the Bound delegate. ABoundMethodIsAnsweredEmptyWithoutBeingCalled expects it
    // to stay 0.
    static inline int boundCalls = 0;
    // Filled by ~ProbeNamespace. TearDown expects exactly "inner" and "probe", so a test that
    // destroys another namespace must erase its own entry.
    static inline std::vector<std::string> destroyed;
};

// Returns a string, which the face hands back as a VT_BSTR reading "captured".
Variant capture(const Variant::List& args, const Context& context) {
    Probe::calls.push_back(args);
    Probe::context = context;
    return Variant("captured");
}

Variant answer(const Variant::List&, const Context&) {
    return Probe::answer;
}

// The face turns this throw into 0x80020003 (DISP_E_MEMBERNOTFOUND) and logs the exception's text
// as the last line.
Variant fail(const Variant::List&, const Context&) {
    throw runtime::Exception("the probe failed on purpose");
}

// probe: inner (1), Capture (2), Answer (3), Fail (4), Bound (5)
// inner: Capture (1), Answer (2), Fail (3), Bound (4)
class ProbeNamespace : public NamespaceResolver {
public:
    // Ids follow registration order, so adding "inner" first when withChild is set shifts every
    // function by one. Capture is 2 on the root but 1 on the inner namespace, which has no child
    // of its own.
    ProbeNamespace(std::string name, Context application, bool withChild) {
        setContext(application);
        setName(std::move(name));
        if (withChild) {
            addNamespace("inner", std::make_shared<ProbeNamespace>("inner", application, false));
        }
        addFunction("Capture", &capture);
        addFunction("Answer", &answer);
        addFunction("Fail", &fail);
        // Registered only so the tests can show that the face answers a delegate empty and never
        // runs it.
        addDelegate("Bound", [](const Variant::List&, const Context&) {
            ++Probe::boundCalls;
            return Variant(std::int32_t{1});
        });
    }
    // One entry per destruction, which lets TearDown check that each namespace is destroyed
    // exactly once.
    ~ProbeNamespace() override { Probe::destroyed.push_back(name()); }
};

// Arguments in call order; DISPPARAMS gets them last-first, as automation passes them.
class Args {
public:
    // Copying is deleted because ~Args clears each VARIANT, and a copy would free the same BSTRs
    // and release the same dispatch references twice.
    Args() = default;
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;
    ~Args() {
        for (VARIANT& v : values_) {
            VariantClear(&v);
        }
    }

    Args& text(const wchar_t* value) {
        VARIANT& v = add(VT_BSTR);
        // A null value still gives VT_BSTR, with a null bstrVal. The argument test shows it
        // arriving as an empty string ("string ").
        v.bstrVal = value != nullptr ? SysAllocString(value) : nullptr;
        return *this;
    }
    Args& i4(LONG value) {
        add(VT_I4).lVal = value;
        return *this;
    }
    Args& r8(double value) {
        add(VT_R8).dblVal = value;
        return *this;
    }
    Args& dispatch(IDispatch* value) {
        // The reference taken here is the one VariantClear gives back in ~Args, so the caller's
        // own reference is left untouched.
        value->AddRef();
        add(VT_DISPATCH).pdispVal = value;
        return *this;
    }

    // Rebuilt on each call. The pointer stays valid only while this Args lives and no argument is
    // added afterwards, because values_ may reallocate. There are no named arguments.
    DISPPARAMS* params() {
        params_ = DISPPARAMS{values_.data(), nullptr, static_cast<UINT>(values_.size()), 0};
        return &params_;
    }

private:
    // Each new argument goes to the front, so after text("a").i4(7) values_ holds [7, "a"], last
    // argument first. The returned reference is valid only until the next add.
    VARIANT& add(VARTYPE type) {
        VARIANT v;
        VariantInit(&v);
        v.vt = type;
        values_.insert(values_.begin(), v);
        return values_.front();
    }

    std::vector<VARIANT> values_;
    DISPPARAMS params_{};
};

// What a function received, one entry per argument: strings with their text, other
// kinds by name.
std::vector<std::string> shapes(const Variant::List& args) {
    // Kinds other than strings are shown by name only. For example, the VT_I4 and VT_R8 arguments
    // show up as "empty" in the argument test.
    std::vector<std::string> out;
    for (const Variant& arg : args) {
        out.push_back(arg.is(Variant::Kind::String) ? "string " + arg.asString()
                                                    : Variant::kindName(arg.kind()));
    }
    return out;
}

// GetIDsOfNames takes non-const LPOLESTR pointers, hence the const_cast. Every slot is preset to
// 77, so a test can tell which slots the face actually wrote.
HRESULT idsOf(IDispatch* target, std::vector<const wchar_t*> names, std::vector<DISPID>& ids) {
    std::vector<LPOLESTR> pointers;
    for (const wchar_t* name : names) {
        pointers.push_back(const_cast<LPOLESTR>(name));
    }
    ids.assign(names.size(), 77);
    return target->GetIDsOfNames(IID_NULL, pointers.data(), static_cast<UINT>(pointers.size()),
                                 LOCALE_USER_DEFAULT, ids.data());
}

// Uses EXPECT rather than ASSERT, so after a failed lookup it still returns whatever the face left
// in the single slot.
DISPID idOf(IDispatch* target, const wchar_t* name) {
    std::vector<DISPID> ids;
    EXPECT_EQ(idsOf(target, {name}, ids), S_OK);
    return ids[0];
}

// Passes no EXCEPINFO and no argument-error pointer. Both result and params may be null, as
// EveryFlagIsLoggedInOrderAndAMissingResultIsNoted passes them.
HRESULT invoke(IDispatch* target, DISPID id, VARIANT* result, DISPPARAMS* params,
               WORD flags = DISPATCH_METHOD) {
    return target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, params, result, nullptr,
                          nullptr);
}

// Sends a DISPPARAMS with zero arguments and writes the answer into the caller's UniqueVariant.
HRESULT invoke(IDispatch* target, DISPID id, UniqueVariant& result, WORD flags = DISPATCH_METHOD) {
    Args none;
    return invoke(target, id, result.get(), none.params(), flags);
}

// GetAppNameAnswersTheApplicationsName expects the face to answer exactly this name.
std::shared_ptr<vx::application::VXApplication> installerApplication() {
    return std::make_shared<vx::application::VXApplication>("VXInstaller");
}

// A face over a fresh probe tree that only the face owns. Every test ends with all
// references given back: each namespace destroyed exactly once and the process lock
// count where it started.
class DispatchFaceTest : public ::testing::Test {
protected:
    // The Probe members are static and outlive each test, so they are reset here. lockAtStart is
    // read before the face exists, which is why the face's own reference shows as lockAtStart + 1.
    void SetUp() override {
        Probe::calls.clear();
        Probe::context.reset();
        Probe::answer = Variant();
        Probe::boundCalls = 0;
        Probe::destroyed.clear();
        application = installerApplication();
        lockAtStart = runtime::win32::processLockCount().value();
        // Tests count exactly one reference on this face: the lock count is one above lockAtStart,
        // and AddRef returns 4 after two QueryInterface answers. So the pointer createDispatchFace
        // returns is taken over here rather than added to.
        face.reset(external::proxy::createDispatchFace(
            std::make_shared<ProbeNamespace>("probe", application, true)));
    }

    // The face is reset first so the probe tree loses its last owner. The names are sorted because
    // the destruction order varies: AChildFaceKeepsItsNamespaceAfterTheRootFaceIsGone destroys
    // "probe" before "inner".
    void TearDown() override {
        face.reset();
        Probe::calls.clear();
        Probe::context.reset();
        std::vector<std::string> destroyed = Probe::destroyed;
        std::sort(destroyed.begin(), destroyed.end());
        EXPECT_EQ(destroyed, (std::vector<std::string>{"inner", "probe"}));
        EXPECT_EQ(runtime::win32::processLockCount().value(), lockAtStart);
    }

    // Id 1 of the probe namespace is "inner". release() hands the variant's reference to the
    // ComPtr, so the child face ends up with one reference, which moves the lock count up by one.
    ComPtr<IDispatch> childFace() {
        UniqueVariant child;
        EXPECT_EQ(invoke(face.get(), 1, child, DISPATCH_PROPERTYGET), S_OK);
        EXPECT_EQ(child->vt, VT_DISPATCH);
        if (child->vt != VT_DISPATCH) {
            return {};
        }
        ComPtr<IDispatch> out(child->pdispVal);
        child.release();
        return out;
    }

    std::shared_ptr<vx::application::VXApplication> application;
    long lockAtStart = 0;
    ComPtr<IDispatch> face;
};

// One log header is followed by one "Name:" line per name asked for. Ids 1 to 5 match the order in
// which the namespace registered these members.
TEST(DispatchFaceTulip, IdsFollowTheRegistrationOrder) {
    CapturedLog log;
    ComPtr<IDispatch> tulip(external::proxy::createDispatchFace(
        std::make_shared<tulip::TulipNamespace>(installerApplication())));
    std::vector<DISPID> ids;
    ASSERT_EQ(idsOf(tulip.get(), {L"browser", L"vxcore", L"window", L"init", L"GetAppName"}, ids),
              S_OK);
    EXPECT_EQ(ids, (std::vector<DISPID>{1, 2, 3, 4, 5}));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "Dispatch Resolver GetIDsOfNames", "Name: browser", "Name: vxcore",
                               "Name: window", "Name: init", "Name: GetAppName"}));
}

TEST(DispatchFaceTulip, AnUnknownNameKeepsTheIdsBeforeIt) {
    ComPtr<IDispatch> tulip(external::proxy::createDispatchFace(
        std::make_shared<tulip::TulipNamespace>(installerApplication())));
    struct Case {
        std::vector<const wchar_t*> names;
        std::vector<DISPID> ids;
        std::vector<std::string> logged;
    };
    // The face answers 0x80020006 (DISP_E_UNKNOWNNAME). Ids before the unknown name are kept,
    // while it and every later slot get DISPID_UNKNOWN. Logging stops at the unknown name, so
    // "init" is never logged.
    const Case cases[] = {
        {{L"vxcore", L"window", L"nothing", L"init"},
         {2, 3, DISPID_UNKNOWN, DISPID_UNKNOWN},
         {"Dispatch Resolver GetIDsOfNames", "Name: vxcore", "Name: window", "Name: nothing"}},
        // Names are exact: case matters.
        {{L"getAppName"},
         {DISPID_UNKNOWN},
         {"Dispatch Resolver GetIDsOfNames", "Name: getAppName"}},
        {{L""}, {DISPID_UNKNOWN}, {"Dispatch Resolver GetIDsOfNames", "Name: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged.back());
        CapturedLog log;
        std::vector<DISPID> ids;
        EXPECT_EQ(idsOf(tulip.get(), c.names, ids), static_cast<HRESULT>(0x80020006));
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(log.texts(), c.logged);
    }
}

TEST(DispatchFaceTulip, GetAppNameAnswersTheApplicationsName) {
    ComPtr<IDispatch> tulip(external::proxy::createDispatchFace(
        std::make_shared<tulip::TulipNamespace>(installerApplication())));
    Args args;
    args.i4(42); // not looked at
    UniqueVariant result;
    ASSERT_EQ(invoke(tulip.get(), idOf(tulip.get(), L"GetAppName"), result.get(), args.params()),
              S_OK);
    ASSERT_EQ(result->vt, VT_BSTR);
    EXPECT_EQ(runtime::win32::bstrToUtf8(result->bstrVal), "VXInstaller");
}

TEST(DispatchFaceTulip, ANamespaceMemberIsAFaceOverTheChild) {
    ComPtr<IDispatch> tulip(external::proxy::createDispatchFace(
        std::make_shared<tulip::TulipNamespace>(installerApplication())));
    UniqueVariant vxcore;
    // Id 2 is vxcore, as IdsFollowTheRegistrationOrder shows. A property get returns a new face
    // over that child, whose own ids start again from 1.
    ASSERT_EQ(invoke(tulip.get(), 2, vxcore, DISPATCH_PROPERTYGET), S_OK);
    ASSERT_EQ(vxcore->vt, VT_DISPATCH);
    ASSERT_NE(vxcore->pdispVal, nullptr);
    EXPECT_EQ(idOf(vxcore->pdispVal, L"install"), 3);
}

TEST_F(DispatchFaceTest, InvokingTheChildsFunctionRunsIt) {
    ComPtr<IDispatch> inner = childFace();
    ASSERT_TRUE(inner);
    Args args;
    args.text(L"through the child");
    UniqueVariant result;
    ASSERT_EQ(invoke(inner.get(), idOf(inner.get(), L"Capture"), result.get(), args.params()),
              S_OK);
    ASSERT_EQ(Probe::calls.size(), 1u);
    EXPECT_EQ(shapes(Probe::calls[0]), (std::vector<std::string>{"string through the child"}));
    EXPECT_EQ(Probe::context, application);
    ASSERT_EQ(result->vt, VT_BSTR);
    EXPECT_EQ(runtime::win32::bstrToUtf8(result->bstrVal), "captured");
}

TEST_F(DispatchFaceTest, ArgumentsArriveInCallOrderAndOnlyTextsAndDispatchesKeepAValue) {
    CapturedLog log;
    Args args;
    // In the log, types 8, 3, 5 and 8 are VT_BSTR, VT_I4, VT_R8 and VT_BSTR in call order. This
    // shows the face unpacks rgvarg from the end. The UTF-16 text arrives as the UTF-8 bytes
    // below.
    args.text(L"Gr\u00fc\u00dfe \u20ac").i4(7).r8(2.5).text(nullptr);
    UniqueVariant result;
    ASSERT_EQ(invoke(face.get(), 2, result.get(), args.params()), S_OK);
    ASSERT_EQ(Probe::calls.size(), 1u);
    EXPECT_EQ(shapes(Probe::calls[0]), (std::vector<std::string>{"string Gr\xC3\xBC\xC3\x9F"
                                                                 "e \xE2\x82\xAC",
                                                                 "empty", "empty", "string "}));
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "Dispatch Resolver Invoke (probe) Dispid: 2 member: Capture",
                               "DISPATCH_METHOD",
                               "Contains: 4 arguments and 0 named arguments",
                               "Unpacking parameter of type 8",
                               "Unpacking parameter of type 3",
                               "Unpacking parameter of type 5",
                               "Unpacking parameter of type 8",
                           }));
}

TEST_F(DispatchFaceTest, ADispatchArgumentIsHeldOnlyWhileTheFunctionKeepsIt) {
    // This face's single reference is held by `argument`. Its namespace has no context, and no
    // fixture owns it.
    IDispatch* argument = external::proxy::createDispatchFace(
        std::make_shared<ProbeNamespace>("argument", nullptr, false));
    {
        Args args;
        args.dispatch(argument);
        UniqueVariant result;
        // Leaving this scope runs ~Args, which gives back the reference Args took. Only the copy
        // the probe kept remains beside ours.
        ASSERT_EQ(invoke(face.get(), 2, result.get(), args.params()), S_OK);
    }
    ASSERT_EQ(Probe::calls.size(), 1u);
    ASSERT_EQ(Probe::calls[0].size(), 1u);
    ASSERT_TRUE(Probe::calls[0][0].is(Variant::Kind::Dispatch));
    EXPECT_EQ(Probe::calls[0][0].asDispatch().get(), argument);
    // Ours and the copy the probe kept.
    EXPECT_EQ(argument->AddRef(), 3u);
    argument->Release();

    // Clearing the kept Variant releases the probe's copy, so AddRef now returns 2. The second
    // Release then drops our own reference and destroys the namespace.
    Probe::calls.clear();
    EXPECT_EQ(argument->AddRef(), 2u);
    argument->Release();
    argument->Release();
    ASSERT_EQ(std::count(Probe::destroyed.begin(), Probe::destroyed.end(), "argument"), 1);
    // The fixture counts its own tree.
    Probe::destroyed.erase(std::find(Probe::destroyed.begin(), Probe::destroyed.end(), "argument"));
}

TEST_F(DispatchFaceTest, ResultsConvertToTheirAutomationTypes) {
    struct Case {
        const char* what;
        Variant value;
        VARTYPE type;
    };
    // Only text, 32-bit integers, float, double and bool get an automation type. Empty, null
    // pointer, long double and both list kinds all come back VT_EMPTY.
    const Case cases[] = {
        {"text",
         Variant("Gr\xC3\xBC\xC3\x9F"
                 "e"),
         VT_BSTR},
        {"int32", Variant(std::int32_t{-5}), VT_I4},
        {"float", Variant(1.5f), VT_R4},
        {"double", Variant(2.25), VT_R8},
        {"true", Variant(true), VT_BOOL},
        {"false", Variant(false), VT_BOOL},
        {"empty", Variant(), VT_EMPTY},
        {"null pointer", Variant::nullPointer(), VT_EMPTY},
        {"extended", Variant(3.5L), VT_EMPTY},
        {"list", Variant(Variant::List{Variant("a")}), VT_EMPTY},
        {"string list", Variant(Variant::StringList{"a"}), VT_EMPTY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Probe::answer = c.value;
        UniqueVariant result;
        ASSERT_EQ(invoke(face.get(), 3, result), S_OK);
        ASSERT_EQ(result->vt, c.type);
        switch (c.type) {
        case VT_BSTR:
            EXPECT_EQ(std::wstring(result->bstrVal, SysStringLen(result->bstrVal)),
                      L"Gr\u00fc\u00dfe");
            break;
        case VT_I4:
            EXPECT_EQ(result->lVal, -5);
            break;
        case VT_R4:
            EXPECT_EQ(result->fltVal, 1.5f);
            break;
        case VT_R8:
            EXPECT_EQ(result->dblVal, 2.25);
            break;
        case VT_BOOL:
            // A true bool becomes -1 (VARIANT_TRUE) and false becomes 0.
            EXPECT_EQ(result->boolVal, c.value.asBool() ? -1 : 0);
            break;
        default:
            break;
        }
    }
}

TEST_F(DispatchFaceTest, EveryFlagIsLoggedInOrderAndAMissingResultIsNoted) {
    struct Case {
        WORD flags;
        std::vector<std::string> flagLines;
    };
    // With flags 0, no flag line is logged. With all four bits set, the lines come in a fixed
    // order: method, get, put, putref.
    const Case cases[] = {
        {0, {}},
        {DISPATCH_PROPERTYGET, {"DISPATCH_PROPERTYGET"}},
        {DISPATCH_PROPERTYPUTREF | DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYGET | DISPATCH_METHOD,
         {"DISPATCH_METHOD", "DISPATCH_PROPERTYGET", "DISPATCH_PROPERTYPUT",
          "DISPATCH_PROPERTYPUTREF"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        CapturedLog log;
        Probe::answer = Variant(true);
        // No DISPPARAMS at all is taken as no arguments.
        ASSERT_EQ(invoke(face.get(), 3, nullptr, nullptr, c.flags), S_OK);
        std::vector<std::string> expected = {
            "Dispatch Resolver Invoke (probe) Dispid: 3 member: Answer"};
        expected.insert(expected.end(), c.flagLines.begin(), c.flagLines.end());
        expected.push_back("Contains: 0 arguments and 0 named arguments");
        expected.push_back("No pVarResult to copy into");
        EXPECT_EQ(log.texts(), expected);
    }
}

TEST_F(DispatchFaceTest, AnUnknownIdOrAFailingFunctionIsMemberNotFound) {
    struct Case {
        DISPID id;
        std::string header;
        std::string error;
    };
    // An unknown id logs an empty member name after "member: ". Both cases answer 0x80020003 and
    // leave the result VT_EMPTY.
    const Case cases[] = {
        {99,
         "Dispatch Resolver Invoke (probe) Dispid: 99 member: ", "No member with id 99 in probe"},
        {4, "Dispatch Resolver Invoke (probe) Dispid: 4 member: Fail",
         "the probe failed on purpose"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        CapturedLog log;
        UniqueVariant result;
        EXPECT_EQ(invoke(face.get(), c.id, result), static_cast<HRESULT>(0x80020003));
        EXPECT_EQ(result->vt, VT_EMPTY);
        EXPECT_EQ(log.texts(), (std::vector<std::string>{
                                   c.header, "DISPATCH_METHOD",
                                   "Contains: 0 arguments and 0 named arguments", c.error}));
    }
}

TEST_F(DispatchFaceTest, ABoundMethodIsAnsweredEmptyWithoutBeingCalled) {
    UniqueVariant result;
    // Id 5 is Bound. The face reports S_OK with an empty result and never calls the delegate.
    ASSERT_EQ(invoke(face.get(), 5, result), S_OK);
    EXPECT_EQ(result->vt, VT_EMPTY);
    EXPECT_EQ(Probe::boundCalls, 0);
}

TEST_F(DispatchFaceTest, QueryInterfaceAnswersIUnknownAndIDispatchWithTheFace) {
    ComPtr<IUnknown> unknown;
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(face->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(unknown.put())), S_OK);
    ASSERT_EQ(face->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.put())), S_OK);
    EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(face.get()));
    EXPECT_EQ(dispatch.get(), face.get());
    // The face's own reference and the two answers.
    EXPECT_EQ(face->AddRef(), 4u);
    EXPECT_EQ(face->Release(), 3u);

    // The out pointer is preset to a non-null marker so the test can see that the face clears it
    // on E_NOINTERFACE.
    for (const IID& other : {IID_IClassFactory, IID_IStream, IID_ITypeInfo}) {
        void* out = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(face->QueryInterface(other, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(face->QueryInterface(IID_IDispatch, nullptr), E_POINTER);
}

TEST_F(DispatchFaceTest, ThereIsNoTypeInformation) {
    // Both out values are preset to non-zero markers, which shows the face writes 0 and null even
    // while it answers E_NOTIMPL.
    UINT count = 5;
    EXPECT_EQ(face->GetTypeInfoCount(&count), E_NOTIMPL);
    EXPECT_EQ(count, 0u);
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(0x1234);
    EXPECT_EQ(face->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), E_NOTIMPL);
    EXPECT_EQ(info, nullptr);
}

// Every live reference, including an AddRef on an existing face, raises the process lock count by
// one. A child face adds one for as long as it lives.
TEST_F(DispatchFaceTest, EveryReferenceCountsTowardsTheLockCount) {
    const auto lock = [] { return runtime::win32::processLockCount().value(); };
    EXPECT_EQ(lock(), lockAtStart + 1);
    face->AddRef();
    EXPECT_EQ(lock(), lockAtStart + 2);
    face->Release();
    ComPtr<IDispatch> inner = childFace(); // a new face with one reference
    EXPECT_EQ(lock(), lockAtStart + 2);
    inner.reset();
    EXPECT_EQ(lock(), lockAtStart + 1);
}

TEST_F(DispatchFaceTest, AChildFaceKeepsItsNamespaceAfterTheRootFaceIsGone) {
    ComPtr<IDispatch> inner = childFace();
    ASSERT_TRUE(inner);
    // Only "probe" is destroyed here. The child face keeps "inner" alive, and it still answers id
    // 2 (Answer) with 12.
    face.reset();
    EXPECT_EQ(Probe::destroyed, (std::vector<std::string>{"probe"}));

    Probe::answer = Variant(std::int32_t{12});
    UniqueVariant result;
    ASSERT_EQ(invoke(inner.get(), 2, result), S_OK);
    EXPECT_EQ(result->lVal, 12);

    inner.reset();
    EXPECT_EQ(Probe::destroyed, (std::vector<std::string>{"probe", "inner"}));
}

// A bare LockCount throws "Negative Lock Count" when released below zero. It stays at 0, so the
// next acquire brings it to 1.
TEST(LockCount, ReleasingBelowZeroIsAnErrorAndLeavesZero) {
    runtime::win32::LockCount count;
    count.acquire();
    count.release();
    try {
        count.release();
        FAIL() << "released below zero";
    } catch (const runtime::Exception& error) {
        EXPECT_STREQ(error.what(), "Negative Lock Count");
    }
    EXPECT_EQ(count.value(), 0);
    count.acquire();
    EXPECT_EQ(count.value(), 1);
}

TEST(LockCountDeathTest, AReleaseThatDrivesTheCountNegativeEndsTheProcess) {
    // Released below zero through a face, the count does not throw. Instead, the child process
    // ends with kReferenceFaultExitCode.
    EXPECT_EXIT(
        {
            IDispatch* face = external::proxy::createDispatchFace(
                std::make_shared<ProbeNamespace>("probe", nullptr, false));
            // Stand in for a release elsewhere that the count never saw.
            while (runtime::win32::processLockCount().value() > 0) {
                runtime::win32::processLockCount().release();
            }
            face->Release();
        },
        ::testing::ExitedWithCode(static_cast<int>(runtime::win32::kReferenceFaultExitCode)), "");
}

} // namespace
