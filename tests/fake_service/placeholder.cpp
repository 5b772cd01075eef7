// placeholder until the fake service lands
