// placeholder until this subsystem has code
