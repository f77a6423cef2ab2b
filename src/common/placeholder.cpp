// The shared base library; its parts live under src/ and include/.
