// replaced by the in-memory backend
