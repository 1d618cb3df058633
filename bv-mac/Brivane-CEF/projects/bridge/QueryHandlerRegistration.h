#ifndef BRIVANE_BRIDGE_QUERY_HANDLER_REGISTRATION_H_
#define BRIVANE_BRIDGE_QUERY_HANDLER_REGISTRATION_H_

namespace brivane {

// Registers the six bridges under their names (QueryHandlerNames.h), in
// registration order: new instances when createInstances is set (browser
// process), null entries otherwise (render process, which needs only the
// names). Registering again replaces every bridge. A bridge whose
// construction throws is logged and left out; the others still register.
void registerQueryHandlers(bool createInstances);

}  // namespace brivane

#endif  // BRIVANE_BRIDGE_QUERY_HANDLER_REGISTRATION_H_
