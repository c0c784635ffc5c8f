// The services kit's dialogs.
