#ifndef BRIVANE_APP_DEFERRED_ACTIONS_QUEUE_H_
#define BRIVANE_APP_DEFERRED_ACTIONS_QUEUE_H_

#include <deque>
#include <string>

#include <Poco/Any.h>
#include <Poco/SharedPtr.h>

namespace brivane {

// Navigations asked for before the page reported ready, run once it has.
// UI thread only; no lock.
class DeferredActionsQueue {
 public:
  class Action {
   public:
    enum Type { kNavigate = 0 };
    Action(int type, const Poco::Any& data) : m_type(type), m_data(data) {}
    int getType() const { return m_type; }
    // For kNavigate: a std::string, the path inside the web application.
    const Poco::Any& getData() const { return m_data; }

   private:
    int m_type;
    Poco::Any m_data;
  };

  void push(const Poco::SharedPtr<Action>& action) { m_actions.push_back(action); }
  // REQUIRES: !isEmpty().
  Poco::SharedPtr<Action> pop() {
    Poco::SharedPtr<Action> front = m_actions.front();
    m_actions.pop_front();
    return front;
  }
  bool isEmpty() const { return m_actions.empty(); }

 private:
  std::deque<Poco::SharedPtr<Action>> m_actions;
};

}  // namespace brivane

#endif  // BRIVANE_APP_DEFERRED_ACTIONS_QUEUE_H_
