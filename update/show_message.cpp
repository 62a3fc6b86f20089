// A message that ends an attempt, shown as the box the table gives it.
#include "platform/shell.h"
#include "update/update.h"

void ShowMessage(MessageId id) {
    const Message& message = MessageOf(id);
    ShellMessageBox(message.text, message.caption, message.kind, message.id);
}
