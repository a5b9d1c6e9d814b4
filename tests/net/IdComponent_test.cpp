/*
 * Tests TIdComponent's work progress events, its status texts, the virtual set-up and teardown
 * phases, ownership and free notifications. WorkLog hooks the three work handlers and records each
 * event as a short string together with its sender. Probe writes set-up and teardown lines to
 * gLifeLog, which is set only inside one test, and records the opRemove notification for the
 * component it watches. Several tests compare StackUsageCount before and after to check that each
 * component or buffer takes one stack use and gives it back.
 */
#include "net/IdComponent.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "net/IdBuffer.h"
#include "net/IdStack.h"

namespace wb {
namespace {

// Records every work event as "begin r 100", "work r 30", "end r".
struct WorkLog {
  std::vector<std::string> events;
  // The sender of the latest event, used to check which component raised it.
  TComponent* lastSender = nullptr;

  void Attach(TIdComponent& AComponent) {
    // Maps a direction to "r" or "w" for the event strings.
    auto mode = [](TWorkMode m) { return m == wmRead ? std::string("r") : std::string("w"); };
    AComponent.SetOnWorkBegin([this, mode](TComponent* s, TWorkMode m, int64_t max) {
      lastSender = s;
      events.push_back("begin " + mode(m) + " " + std::to_string(max));
    });
    AComponent.SetOnWork([this, mode](TComponent* s, TWorkMode m, int64_t count) {
      lastSender = s;
      events.push_back("work " + mode(m) + " " + std::to_string(count));
    });
    AComponent.SetOnWorkEnd([this, mode](TComponent* s, TWorkMode m) {
      lastSender = s;
      events.push_back("end " + mode(m));
    });
  }
};

using Events = std::vector<std::string>;

// Only the outermost BeginWork and EndWork of each direction fire an event. A DoWork outside any
// bracket is not counted. Inside a bracket the reported count is the running total, 30 + 70 = 100,
// and the nested BeginWork with 5 leaves the maximum at 100.
TEST(IdComponent, WorkEventsReportRunningTotalsPerBracket) {
  auto component = MakeComponent<TIdComponent>();
  WorkLog log;
  log.Attach(*component);
  component->DoWork(wmRead, 5);  // outside a bracket: not counted
  component->BeginWork(wmRead, 100);
  component->DoWork(wmRead, 30);
  component->BeginWork(wmRead, 5);   // nested: silent, keeps the maximum
  component->BeginWork(wmWrite, 7);  // the other direction counts apart
  component->DoWork(wmWrite, 7);
  component->DoWork(wmRead, 70);
  EXPECT_EQ(component->WorkInfo(wmRead).WorkCountMax, 100);
  component->EndWork(wmRead);  // inner end: silent
  component->EndWork(wmWrite);
  component->EndWork(wmRead);
  EXPECT_EQ(log.events, (Events{"begin r 100", "work r 30", "begin w 7", "work w 7", "work r 100",
                                "end w", "end r"}));
  EXPECT_EQ(log.lastSender, component.get());
  EXPECT_EQ(component->WorkInfo(wmRead).Nesting, 0);
}

// The unpaired EndWork puts the read nesting below zero. The next BeginWork only brings it back to
// 0, so it counts as nested and neither it nor the DoWork fires.
TEST(IdComponent, UnpairedEndWorkSuppressesTheNextBracket) {
  auto component = MakeComponent<TIdComponent>();
  WorkLog log;
  log.Attach(*component);
  component->EndWork(wmRead);
  component->BeginWork(wmRead, 10);
  component->DoWork(wmRead, 10);
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(component->WorkInfo(wmRead).Nesting, 0);
}

// Work events travel to the end of the target chain (source to middle to target), and only the
// last component raises them, with itself as the sender.
TEST(IdComponent, WorkGoesToTheTargetChainAndTheLinkDiesWithIt) {
  auto source = MakeComponent<TIdComponent>();
  auto middle = MakeComponent<TIdComponent>();
  auto target = MakeComponent<TIdComponent>();
  WorkLog sourceLog, middleLog, targetLog;
  sourceLog.Attach(*source);
  middleLog.Attach(*middle);
  targetLog.Attach(*target);
  source->SetWorkTarget(middle.get());
  middle->SetWorkTarget(target.get());
  source->BeginWork(wmWrite, 3);
  source->DoWork(wmWrite, 3);
  source->EndWork(wmWrite);
  EXPECT_TRUE(sourceLog.events.empty());
  EXPECT_TRUE(middleLog.events.empty());
  EXPECT_EQ(targetLog.events, (Events{"begin w 3", "work w 3", "end w"}));
  EXPECT_EQ(targetLog.lastSender, target.get());

  // The freed target's notification clears middle's link, so the next work event stops at middle.
  target.reset();  // freed: the middle one forgets it
  EXPECT_EQ(middle->WorkTarget(), nullptr);
  source->BeginWork(wmRead, 1);
  EXPECT_EQ(middleLog.events, (Events{"begin r 1"}));
  source->EndWork(wmRead);
}

TEST(IdComponent, StatusTexts) {
  auto component = MakeComponent<TIdComponent>();
  std::vector<std::pair<TIdStatus, String>> seen;
  component->SetOnStatus([&](TComponent* sender, TIdStatus status, const String& text) {
    EXPECT_EQ(sender, component.get());
    seen.emplace_back(status, text);
  });
  // Each argument fills in the text, e.g. the host name after "Resolving hostname".
  component->ReportStatus(hsResolving, {String(u"example.com")});
  component->ReportStatus(hsConnecting, {String(u"127.0.0.1")});
  component->ReportStatus(hsConnected, {String(u"example.com")});  // extra argument ignored
  component->ReportStatus(hsDisconnecting);
  component->ReportStatus(hsDisconnected);
  component->ReportStatus(hsStatusText, {String(u"anything")});
  // A status with no text of its own gives an empty string here.
  component->ReportStatus(ftpReady);
  const std::vector<std::pair<TIdStatus, String>> expected{
      {hsResolving, u"Resolving hostname example.com."},
      {hsConnecting, u"Connecting to 127.0.0.1."},
      {hsConnected, u"Connected."},
      {hsDisconnecting, u"Disconnecting."},
      {hsDisconnected, u"Disconnected."},
      {hsStatusText, u"anything"},
      {ftpReady, u""},
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(component->Version(), u"10.5.7");
}

// --- construction, teardown and ownership -------------------------------------------

std::vector<std::string>* gLifeLog = nullptr;

class Probe : public TIdComponent {
 public:
  using TIdComponent::TIdComponent;
  bool failSetUp = false;
  TComponent* removed = nullptr;
  TComponent* watched = nullptr;

  // FreeNotification arranges for AOther to send this probe Notification with opRemove when AOther
  // is freed.
  void Watch(TComponent* AOther) {
    watched = AOther;
    AOther->FreeNotification(this);
  }

 protected:
  // The base set-up runs first. Name is still empty at this point because the names are set only
  // after creation, which is why the log shows "setup " three times.
  void SetUpComponent() override {
    TIdComponent::SetUpComponent();
    if (gLifeLog) gLifeLog->push_back("setup " + ToUtf8(Name()));
  }
  void BeforeDestruction() override {
    // Runs while the object is whole: a virtual call still dispatches here.
    if (gLifeLog) gLifeLog->push_back("teardown " + ToUtf8(Name()) + " " + Kind());
    TIdComponent::BeforeDestruction();
  }
  // Only the watched component is recorded, and the link is cleared so it is not used after the
  // free.
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    if (AOperation == opRemove && AComponent == watched) {
      removed = AComponent;
      watched = nullptr;
    }
    TIdComponent::Notification(AComponent, AOperation);
  }
  // A virtual hook called from BeforeDestruction, so the log shows whether dispatch still reaches
  // the derived class.
  virtual std::string Kind() const { return "probe"; }
};

class FailingProbe : public Probe {
 public:
  using Probe::Probe;

 protected:
  void SetUpComponent() override {
    Probe::SetUpComponent();
    throw std::runtime_error("set-up failed");
  }
};

// The owner and the child take one stack use each. Freeing the owner tears the owner down first
// and then its child, and the watcher hears of the child's removal before the child is gone. Every
// use is given back once the scope ends.
TEST(IdComponent, FactoryAndFreeRunTheVirtualPhasesAndOwnersFreeChildren) {
  std::vector<std::string> log;
  gLifeLog = &log;
  const int usesBefore = StackUsageCount;
  {
    auto owner = MakeComponent<Probe>();
    owner->SetName(u"owner");
    Probe* child = CreateComponent<Probe>(owner.get());
    child->SetName(u"child");
    EXPECT_EQ(child->Owner(), owner.get());
    ASSERT_EQ(owner->ComponentCount(), 1);
    EXPECT_EQ(StackUsageCount, usesBefore + 2);

    auto watcher = MakeComponent<Probe>();
    watcher->SetName(u"watcher");
    watcher->Watch(child);
    owner.reset();
    EXPECT_EQ(watcher->removed, child);  // told before the child went away
  }
  gLifeLog = nullptr;
  EXPECT_EQ(log, (std::vector<std::string>{"setup ", "setup ", "setup ", "teardown owner probe",
                                           "teardown child probe", "teardown watcher probe"}));
  EXPECT_EQ(StackUsageCount, usesBefore);
}

// When set-up throws, the new component is freed and taken out of its owner, and its stack use is
// given back before the exception reaches the caller.
TEST(IdComponent, FailedSetUpFreesTheComponentAndGivesTheStackBack) {
  const int usesBefore = StackUsageCount;
  auto owner = MakeComponent<TIdComponent>();
  EXPECT_THROW(CreateComponent<FailingProbe>(owner.get()), std::runtime_error);
  EXPECT_EQ(owner->ComponentCount(), 0);
  owner.reset();
  EXPECT_EQ(StackUsageCount, usesBefore);
}

// After RemoveFreeNotification, freeing the other component no longer calls the watcher.
TEST(IdComponent, RemoveFreeNotificationBreaksTheLink) {
  auto watcher = MakeComponent<Probe>();
  auto other = MakeComponent<TIdComponent>();
  watcher->Watch(other.get());
  other->RemoveFreeNotification(watcher.get());
  other.reset();
  EXPECT_EQ(watcher->removed, nullptr);
}

// Each live buffer holds one stack use, and the shared stack instance exists while any use is
// held.
TEST(IdBufferStackUse, EachBufferHoldsOneUse) {
  const int usesBefore = StackUsageCount;
  {
    TIdBuffer first;
    TIdBuffer second(16);
    EXPECT_EQ(StackUsageCount, usesBefore + 2);
    EXPECT_NE(StackInstance, nullptr);
  }
  EXPECT_EQ(StackUsageCount, usesBefore);
}

}  // namespace
}  // namespace wb
