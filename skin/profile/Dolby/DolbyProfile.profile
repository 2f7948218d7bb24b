<Registry>
  <Group Name="Static">
    <Key Name="Software\Dolby\PCEE4\StaticKeys">
      <Value Name="Version" Type="REG_SZ" Value="4.0" />
      <Value Name="EndpointCount" Type="REG_DWORD" Value="3" />
      <Value Name="HeadphoneSpace" Type="REG_DWORD" Value="1" />
      <Value Name="SpeakerSpace" Type="REG_DWORD" Value="1" />
      <Value Name="DefaultProfile" Type="REG_SZ" Value="Game" />
    </Key>
  </Group>
</Registry>
