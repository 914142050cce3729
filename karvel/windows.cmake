# karvel_ui library and the karvel program (windows).
