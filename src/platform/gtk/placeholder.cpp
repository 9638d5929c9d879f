// replaced by the GTK backend
