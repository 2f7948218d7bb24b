<Registry>
  <Group Name="Dynamic">
    <Key Name="Software\Dolby\PCEE4\DynamicKeys">
      <Value Name="Genre" Type="REG_DWORD" Value="6" />
      <Value Name="VoiceLift" Type="REG_DWORD" Value="1" />
      <Value Name="LevelKeeper" Type="REG_DWORD" Value="0" />
      <Value Name="RoomWiden" Type="REG_DWORD" Value="1" />
      <Value Name="ToneCurve" Type="REG_SZ" Value="Footsteps" />
      <Value Name="CurveAmount" Type="REG_DWORD" Value="60" />
    </Key>
  </Group>
</Registry>
